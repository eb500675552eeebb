#include "byte_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#if defined(_WIN32)
#include <io.h>
#include <share.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <utility>

#include "native_path.h"

namespace host::readers {

std::string hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

void ByteSource::fail(const std::string& reason) const {
  throw std::runtime_error(name_ + ": " + reason);
}

void ByteSource::read(std::uint64_t offset, std::span<std::uint8_t> into,
                      const std::string& what) const {
  if (!fits(offset, into.size(), size())) {
    fail(what + " (" + std::to_string(into.size()) + " bytes at offset " + hex(offset) +
         ") runs past the end of the file (" + std::to_string(size()) + " bytes)");
  }
  if (!into.empty()) read_inside(offset, into);
}

std::vector<std::uint8_t> ByteSource::bytes(std::uint64_t offset, std::uint64_t count,
                                            const std::string& what) const {
  if (count > kLargestBlock) {
    fail(what + " of " + std::to_string(count) + " bytes is larger than a reader takes at once");
  }
  if (!fits(offset, count, size())) {
    fail(what + " (" + std::to_string(count) + " bytes at offset " + hex(offset) +
         ") runs past the end of the file (" + std::to_string(size()) + " bytes)");
  }
  std::vector<std::uint8_t> block(static_cast<std::size_t>(count));
  read(offset, block, what);
  return block;
}

std::uint8_t ByteSource::u8(std::uint64_t offset, const std::string& what) const {
  std::uint8_t field[1];
  read(offset, field, what);
  return field[0];
}

std::uint16_t ByteSource::u16(std::uint64_t offset, const std::string& what) const {
  std::uint8_t field[2];
  read(offset, field, what);
  return static_cast<std::uint16_t>(field[0] | field[1] << 8);
}

std::uint32_t ByteSource::u32(std::uint64_t offset, const std::string& what) const {
  std::uint8_t field[4];
  read(offset, field, what);
  return static_cast<std::uint32_t>(field[0]) | static_cast<std::uint32_t>(field[1]) << 8 |
         static_cast<std::uint32_t>(field[2]) << 16 | static_cast<std::uint32_t>(field[3]) << 24;
}

std::uint64_t ByteSource::u64(std::uint64_t offset, const std::string& what) const {
  return u32(offset, what) | static_cast<std::uint64_t>(u32(offset + 4, what)) << 32;
}

std::string ByteSource::text(std::uint64_t offset, std::uint64_t limit, const std::string& what,
                             const std::string& within) const {
  limit = std::min(limit, size());
  if (offset >= limit) fail(what + " is outside " + within);
  const std::uint64_t end = offset + std::min(limit - offset, kLongestText + 1);
  std::string result;
  std::uint8_t chunk[256];
  for (std::uint64_t at = offset; at < end;) {
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof chunk, end - at));
    read(at, std::span(chunk, count), what);
    const auto* terminator = static_cast<const std::uint8_t*>(std::memchr(chunk, 0, count));
    const auto used = terminator != nullptr ? static_cast<std::size_t>(terminator - chunk) : count;
    result.append(reinterpret_cast<const char*>(chunk), used);
    if (terminator != nullptr) return result;
    at += count;
  }
  if (end - offset > kLongestText) {
    fail(what + " is longer than " + std::to_string(kLongestText) + " bytes");
  }
  fail(what + " is not terminated within " + within);
}

namespace {

// Why a path that is not a regular file is no library.
const char* not_a_file(const std::filesystem::file_status& status) {
  switch (status.type()) {
    case std::filesystem::file_type::directory:
      return "is a directory, not a library";
    case std::filesystem::file_type::fifo:
      return "is a named pipe, not a library";
    case std::filesystem::file_type::character:
    case std::filesystem::file_type::block:
      return "is a device, not a library";
    case std::filesystem::file_type::socket:
      return "is a socket, not a library";
    default:
      return "is not a regular file, not a library";
  }
}

}  // namespace

FileBytes::FileBytes(const std::string& path) : ByteSource(path) {
  std::error_code error;
  const auto status = std::filesystem::status(native_path(path), error);
  if (status.type() == std::filesystem::file_type::not_found) fail("no such file");
  if (error) fail("cannot be read");
  if (!std::filesystem::is_regular_file(status)) fail(not_a_file(status));
    // Checked again on what was opened, in case the path changed meanwhile;
    // without blocking, should it have become a pipe.
#if defined(_WIN32)
  // Shared for reading only: the file cannot be replaced while it is open.
  descriptor_ = _wsopen(wide_text(path).c_str(), _O_RDONLY | _O_BINARY, _SH_DENYWR);
  struct _stat64 opened {};
  const bool known = descriptor_ >= 0 && _fstat64(descriptor_, &opened) == 0;
  const bool regular = known && (opened.st_mode & _S_IFMT) == _S_IFREG;
#else
  descriptor_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  struct stat opened {};
  const bool known = descriptor_ >= 0 && fstat(descriptor_, &opened) == 0;
  const bool regular = known && S_ISREG(opened.st_mode);
#endif
  if (descriptor_ < 0 && (errno == EMFILE || errno == ENFILE)) {
    fail("cannot be opened: every file descriptor is in use");
  }
  if (!regular) {
    if (descriptor_ >= 0) {
#if defined(_WIN32)
      _close(descriptor_);
#else
      close(descriptor_);
#endif
    }
    fail(known ? "is not a regular file, not a library" : "cannot be read");
  }
  size_ = static_cast<std::uint64_t>(opened.st_size);
}

FileBytes::~FileBytes() {
#if defined(_WIN32)
  _close(descriptor_);
#else
  close(descriptor_);
#endif
}

std::size_t FileBytes::read_now(std::uint64_t offset, std::span<std::uint8_t> into) const {
  while (true) {
#if defined(_WIN32)
    // _read takes at most INT_MAX bytes and has no offset of its own.
    const unsigned count = static_cast<unsigned>(std::min<std::size_t>(into.size(), 1u << 30));
    const bool placed = _lseeki64(descriptor_, static_cast<__int64>(offset), SEEK_SET) >= 0;
    const int got = placed ? _read(descriptor_, into.data(), count) : -1;
#else
    const ssize_t got = pread(descriptor_, into.data(), into.size(), static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
#endif
    if (got < 0) fail("cannot be read at offset " + hex(offset));
    return static_cast<std::size_t>(got);
  }
}

void FileBytes::read_from_file(std::uint64_t offset, std::span<std::uint8_t> into) const {
  for (std::size_t done = 0; done < into.size();) {
    const std::size_t got = read_now(offset + done, into.subspan(done));
    if (got == 0)
      fail("cannot be read at offset " + hex(offset + done) + " (the file became shorter)");
    done += got;
  }
}

void FileBytes::read_inside(std::uint64_t offset, std::span<std::uint8_t> into) const {
  if (into.size() > kWindowSize / 2) {
    read_from_file(offset, into);
    return;
  }
  const bool in_window = offset >= window_offset_ && window_.size() >= into.size() &&
                         offset - window_offset_ <= window_.size() - into.size();
  if (!in_window) {
    // Emptied first, so that a failed read leaves no stale window behind.
    window_.clear();
    const std::uint64_t start = offset & ~std::uint64_t{0xFFF};
    std::vector<std::uint8_t> refill(
        static_cast<std::size_t>(std::min<std::uint64_t>(kWindowSize, size_ - start)));
    read_from_file(start, refill);
    window_ = std::move(refill);
    window_offset_ = start;
  }
  std::memcpy(into.data(), window_.data() + (offset - window_offset_), into.size());
}

void MemoryBytes::read_inside(std::uint64_t offset, std::span<std::uint8_t> into) const {
  std::memcpy(into.data(), bytes_.data() + offset, into.size());
}

}  // namespace host::readers
