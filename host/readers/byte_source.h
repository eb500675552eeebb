// The bytes of a library file, read at offsets and never all at once, with
// every read checked against the size: a damaged or huge file costs a clean
// error, not a crash or its whole size in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace host::readers {

class ByteSource {
 public:
  explicit ByteSource(std::string name) : name_(std::move(name)) {}
  virtual ~ByteSource() = default;
  ByteSource(const ByteSource&) = delete;
  ByteSource& operator=(const ByteSource&) = delete;

  // The file's name, which every error starts with.
  const std::string& name() const { return name_; }
  virtual std::uint64_t size() const = 0;

  // Fills `into` from `offset`; throws (naming `what`) when that runs past
  // the end.
  void read(std::uint64_t offset, std::span<std::uint8_t> into, const std::string& what) const;
  // `count` bytes from `offset`, at most kLargestBlock of them.
  std::vector<std::uint8_t> bytes(std::uint64_t offset, std::uint64_t count,
                                  const std::string& what) const;
  // Little-endian fields.
  std::uint8_t u8(std::uint64_t offset, const std::string& what) const;
  std::uint16_t u16(std::uint64_t offset, const std::string& what) const;
  std::uint32_t u32(std::uint64_t offset, const std::string& what) const;
  std::uint64_t u64(std::uint64_t offset, const std::string& what) const;
  // The NUL-terminated text at `offset`, whose terminator must come before
  // `limit` (an offset; the end of the section or table named `within`) and
  // within kLongestText bytes.
  std::string text(std::uint64_t offset, std::uint64_t limit, const std::string& what,
                   const std::string& within) const;

  // An error naming the file: "<name>: <reason>".
  [[noreturn]] void fail(const std::string& reason) const;

  // A block read at once is a table the readers have already bounded.
  static constexpr std::uint64_t kLargestBlock = 16u << 20;
  // A name or string longer than this is damage, not a symbol.
  static constexpr std::uint64_t kLongestText = 64u << 10;

 protected:
  // Reads exactly into.size() bytes at `offset`, already checked to be inside
  // the source.
  virtual void read_inside(std::uint64_t offset, std::span<std::uint8_t> into) const = 0;

 private:
  std::string name_;
};

// A file opened by path: a regular file only (a FIFO, a device or a
// directory is refused without waiting on it), read through a small window.
// On Windows nobody may write, rename or delete it while it is open.
class FileBytes final : public ByteSource {
 public:
  // Throws std::runtime_error "<path>: no such file", "...: is a directory,
  // not a library", "...: is a named pipe, not a library", "...: cannot be
  // read", "...: cannot be opened: every file descriptor is in use" and the
  // like.
  explicit FileBytes(const std::string& path);
  ~FileBytes() override;

  std::uint64_t size() const override { return size_; }
  // The open file's descriptor, the one every read goes through.
  int descriptor() const { return descriptor_; }
  // Up to into.size() bytes at `offset` as the file holds them now, past the
  // window and the size it had when opened; 0 at its end. Throws when the
  // file cannot be read.
  std::size_t read_now(std::uint64_t offset, std::span<std::uint8_t> into) const;

 private:
  void read_inside(std::uint64_t offset, std::span<std::uint8_t> into) const override;
  void read_from_file(std::uint64_t offset, std::span<std::uint8_t> into) const;

  int descriptor_ = -1;
  std::uint64_t size_ = 0;
  // Fields and names come in many small reads close together.
  static constexpr std::size_t kWindowSize = 64u << 10;
  mutable std::vector<std::uint8_t> window_;
  mutable std::uint64_t window_offset_ = 0;
};

// Bytes already in memory (tests, fuzzing), under a name for the errors.
class MemoryBytes final : public ByteSource {
 public:
  MemoryBytes(std::string name, std::span<const std::uint8_t> bytes)
      : ByteSource(std::move(name)), bytes_(bytes) {}

  std::uint64_t size() const override { return bytes_.size(); }

 private:
  void read_inside(std::uint64_t offset, std::span<std::uint8_t> into) const override;

  std::span<const std::uint8_t> bytes_;
};

// What one reading of a file may keep: far beyond any block library, small
// enough that no count in a damaged file makes it keep without bound.
class Tally {
 public:
  static constexpr std::size_t kMostEntries = 1u << 18;
  static constexpr std::uint64_t kMostText = 32u << 20;

  explicit Tally(const ByteSource& file) : file_(file) {}
  // One more export, import, symbol or section kept.
  void entry(const char* what) {
    if (++entries_ > kMostEntries) {
      file_.fail("more than " + std::to_string(kMostEntries) + " " + what);
    }
  }
  // A string kept, returned as it is.
  std::string text(std::string kept) {
    text_ += kept.size();
    if (text_ > kMostText) file_.fail("its names add up to more than 32 MiB");
    return kept;
  }

 private:
  const ByteSource& file_;
  std::size_t entries_ = 0;
  std::uint64_t text_ = 0;
};

// "0x1F3A", for offsets and addresses in reasons.
std::string hex(std::uint64_t value);

// Whether [offset, offset + size) lies inside [0, limit), without overflow.
constexpr bool fits(std::uint64_t offset, std::uint64_t size, std::uint64_t limit) {
  return offset <= limit && size <= limit - offset;
}

}  // namespace host::readers
