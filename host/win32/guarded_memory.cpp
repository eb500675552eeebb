#include "guarded_memory.h"

#include <windows.h>

#include <new>

namespace host {

namespace {
std::size_t page_size() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwPageSize;
}
}  // namespace

GuardedArea::GuardedArea(std::size_t size) : size_(size) {
  const std::size_t page = page_size();
  usable_pages_bytes_ = (size + page - 1) / page * page;
  pages_ = static_cast<std::uint8_t*>(
      VirtualAlloc(nullptr, usable_pages_bytes_ + page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  if (pages_ == nullptr) throw std::bad_alloc();
  DWORD old;
  VirtualProtect(pages_ + usable_pages_bytes_, page, PAGE_NOACCESS, &old);
  data_ = pages_ + usable_pages_bytes_ - size;
}

GuardedArea::~GuardedArea() { VirtualFree(pages_, 0, MEM_RELEASE); }

void GuardedArea::make_read_only() {
  DWORD old;
  VirtualProtect(pages_, usable_pages_bytes_, PAGE_READONLY, &old);
}

CodePages::CodePages(std::size_t size) : size_(size) {
  data_ = static_cast<std::uint8_t*>(
      VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  if (data_ == nullptr) throw std::bad_alloc();
}

CodePages::~CodePages() { VirtualFree(data_, 0, MEM_RELEASE); }

void CodePages::seal() {
  DWORD old;
  if (!VirtualProtect(data_, size_, PAGE_EXECUTE_READ, &old)) throw std::bad_alloc();
  FlushInstructionCache(GetCurrentProcess(), data_, size_);
}

}  // namespace host
