#include "library_file.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace host {
namespace {

// Header fields, by their offsets in the file formats.
constexpr std::uint16_t kPeMachineI386 = 0x014C;
constexpr std::uint16_t kPeMachineAmd64 = 0x8664;
constexpr std::uint16_t kPeMachineArm64 = 0xAA64;
constexpr std::uint16_t kPeFlagDll = 0x2000;
constexpr std::uint16_t kElfMachineI386 = 3;
constexpr std::uint16_t kElfMachineX8664 = 62;
constexpr std::uint16_t kElfMachineAarch64 = 183;
constexpr std::uint16_t kElfTypeShared = 3;

enum class Format { windows, elf };

#if defined(_WIN32)
constexpr Format kOwnFormat = Format::windows;
constexpr std::uint16_t kOwnMachine = kPeMachineI386;
constexpr char kOwnKind[] = "32-bit x86 Windows DLLs";
#else
constexpr Format kOwnFormat = Format::elf;
constexpr std::uint16_t kOwnMachine = kElfMachineX8664;
constexpr char kOwnKind[] = "x86-64 Linux shared objects";
#endif

std::uint16_t u16(const std::vector<unsigned char>& bytes, std::size_t at) {
  return at + 2 <= bytes.size() ? static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8) : 0;
}

std::uint32_t u32(const std::vector<unsigned char>& bytes, std::size_t at) {
  return at + 4 <= bytes.size()
             ? static_cast<std::uint32_t>(u16(bytes, at) | u16(bytes, at + 2) << 16)
             : 0;
}

std::string machine_name(Format format, std::uint16_t machine) {
  const bool windows = format == Format::windows;
  if (machine == (windows ? kPeMachineI386 : kElfMachineI386)) return "32-bit x86";
  if (machine == (windows ? kPeMachineAmd64 : kElfMachineX8664)) return "x86-64";
  if (machine == (windows ? kPeMachineArm64 : kElfMachineAarch64)) return "ARM64";
  char text[32];
  std::snprintf(text, sizeof text, "machine 0x%X", machine);
  return text;
}

[[noreturn]] void refuse(const std::string& path, const std::string& reason) {
  throw std::runtime_error(path + ": " + reason);
}

}  // namespace

void require_loadable_library(const std::string& path) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (!std::filesystem::exists(status)) refuse(path, "no such file");
  if (std::filesystem::is_directory(status)) refuse(path, "is a directory, not a library");
  std::ifstream file(path, std::ios::binary);
  if (!file) refuse(path, "cannot be read");
  std::vector<unsigned char> head(4096);
  file.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(file.gcount()));

  Format format;
  std::uint16_t machine;
  bool library;
  if (head.size() >= 64 && head[0] == 'M' && head[1] == 'Z') {
    const std::uint32_t pe = u32(head, 0x3C);
    if (u32(head, pe) != 0x00004550) refuse(path, "is an MS-DOS program, not a library");
    format = Format::windows;
    machine = u16(head, pe + 4);
    library = (u16(head, pe + 22) & kPeFlagDll) != 0;
  } else if (head.size() >= 20 && head[0] == 0x7F && head[1] == 'E' && head[2] == 'L' &&
             head[3] == 'F') {
    format = Format::elf;
    machine = u16(head, 18);
    library = u16(head, 16) == kElfTypeShared;
  } else {
    refuse(path, "is not a shared library (neither a Windows DLL nor an ELF shared object)");
  }

  const std::string what = (format == Format::windows ? "a Windows " : "an ELF ") +
                           std::string(library ? "library" : "file that is not a library") +
                           " for " + machine_name(format, machine);
  if (format != kOwnFormat || machine != kOwnMachine || !library) {
    refuse(path, "is " + what + "; this program loads " + kOwnKind);
  }
}

}  // namespace host
