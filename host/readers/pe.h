// A Windows DLL read as data: PE32 for 32-bit x86, every RVA taken through
// the section table and every table bounded by its section and the file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "byte_source.h"
#include "image_info.h"

namespace host::readers {

constexpr std::uint16_t kPeMachineI386 = 0x014C;
constexpr std::uint16_t kPeMachineAmd64 = 0x8664;
constexpr std::uint16_t kPeMachineArm64 = 0xAA64;
constexpr std::uint16_t kPeFileDll = 0x2000;  // in the COFF header's Characteristics
constexpr std::uint16_t kPe32Magic = 0x010B;
constexpr std::uint16_t kPe32PlusMagic = 0x020B;

// What the COFF header says a file starting with "MZ" is.
struct PeHeaders {
  std::uint32_t nt_offset = 0;  // e_lfanew: where "PE\0\0" is
  std::uint16_t machine = 0;
  std::uint16_t section_count = 0;
  std::uint16_t optional_header_size = 0;
  std::uint16_t characteristics = 0;
  std::uint16_t optional_magic = 0;  // 0 when the optional header is too short to hold it

  bool is_dll() const { return (characteristics & kPeFileDll) != 0; }
};

// The headers of a file that starts with "MZ"; nothing when no PE signature
// is where e_lfanew points (an MS-DOS program). Throws when the file ends
// inside them.
std::optional<PeHeaders> read_pe_headers(const ByteSource& file);

// "32-bit x86", "x86-64", "ARM64" or "machine 0x1C4".
std::string pe_machine_name(std::uint16_t machine);

// Exports, imports, sections, hardening flags, the image size and the
// version strings. Throws std::runtime_error naming the file and the first
// damage found, or why it is no PE32 for 32-bit x86.
ImageInfo read_pe(const ByteSource& file);

}  // namespace host::readers
