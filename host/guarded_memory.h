// Areas placed against a no-access page, so that a block that reads or
// writes one byte beyond them faults at once.
#pragma once

#include <cstddef>
#include <cstdint>

namespace host {

class GuardedArea {
 public:
  // `size` usable bytes whose last byte is followed by a no-access page.
  explicit GuardedArea(std::size_t size);
  ~GuardedArea();
  GuardedArea(const GuardedArea&) = delete;
  GuardedArea& operator=(const GuardedArea&) = delete;

  std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  // After this the area can be read but not written.
  void make_read_only();

 private:
  std::uint8_t* pages_;
  std::size_t usable_pages_bytes_;
  std::uint8_t* data_;
  std::size_t size_;
};

// Pages for machine code the host writes itself: writable until sealed,
// then executable and read-only.
class CodePages {
 public:
  explicit CodePages(std::size_t size);
  ~CodePages();
  CodePages(const CodePages&) = delete;
  CodePages& operator=(const CodePages&) = delete;

  std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  void seal();

 private:
  std::uint8_t* data_;
  std::size_t size_;
};

}  // namespace host
