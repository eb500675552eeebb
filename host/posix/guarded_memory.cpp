#include "guarded_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <new>

namespace host {

GuardedArea::GuardedArea(std::size_t size) : size_(size) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  usable_pages_bytes_ = (size + page - 1) / page * page;
  void* pages = mmap(nullptr, usable_pages_bytes_ + page, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) throw std::bad_alloc();
  pages_ = static_cast<std::uint8_t*>(pages);
  mprotect(pages_ + usable_pages_bytes_, page, PROT_NONE);
  data_ = pages_ + usable_pages_bytes_ - size;
}

GuardedArea::~GuardedArea() {
  munmap(pages_, usable_pages_bytes_ + static_cast<std::size_t>(sysconf(_SC_PAGESIZE)));
}

void GuardedArea::make_read_only() { mprotect(pages_, usable_pages_bytes_, PROT_READ); }

CodePages::CodePages(std::size_t size) : size_(size) {
  void* pages = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) throw std::bad_alloc();
  data_ = static_cast<std::uint8_t*>(pages);
}

CodePages::~CodePages() { munmap(data_, size_); }

void CodePages::seal() {
  if (mprotect(data_, size_, PROT_READ | PROT_EXEC) != 0) throw std::bad_alloc();
}

}  // namespace host
