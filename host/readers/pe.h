// A Windows DLL read as data: PE32 for 32-bit x86, every RVA taken through
// the section table and every table bounded by its section and the file.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "byte_source.h"
#include "image_info.h"

namespace host::readers {

constexpr std::uint16_t kPeMachineI386 = 0x014C;
constexpr std::uint16_t kPeMachineAmd64 = 0x8664;
constexpr std::uint16_t kPeMachineArm64 = 0xAA64;
constexpr std::uint16_t kPeFileExecutableImage = 0x0002;  // in the COFF header's Characteristics
constexpr std::uint16_t kPeFileDll = 0x2000;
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

// A section header's fields as the file has them.
struct PeSection {
  std::string name;
  std::uint32_t virtual_address = 0;
  std::uint32_t virtual_size = 0;
  std::uint32_t raw_size = 0;
  std::uint32_t raw_offset = 0;
  std::uint32_t characteristics = 0;

  // Its bytes in memory, and those of them the file holds (the rest are zeros).
  std::uint64_t memory_extent() const { return virtual_size != 0 ? virtual_size : raw_size; }
  std::uint64_t file_extent() const;
};

struct PeDirectory {
  std::uint32_t rva = 0;  // the certificate table's is a file offset
  std::uint32_t size = 0;
};

// Where an RVA's bytes are in the file, and how many of its section's follow.
struct PePlace {
  const PeSection* section;
  std::uint64_t offset;
  std::uint64_t room;
};

// The headers a PE32 image is laid out by: every section's bytes inside the
// file, no two sections overlapping in memory.
class PeLayout {
 public:
  static constexpr std::size_t kMostDirectories = 16;

  PeHeaders headers;
  std::uint32_t image_base = 0;
  std::uint32_t section_alignment = 0;
  std::uint32_t file_alignment = 0;
  std::uint32_t size_of_image = 0;
  std::uint32_t size_of_headers = 0;
  std::uint16_t dll_characteristics = 0;
  std::uint32_t entry_point = 0;  // AddressOfEntryPoint, an RVA
  std::uint16_t major_subsystem_version = 0;
  std::uint16_t minor_subsystem_version = 0;
  std::uint32_t win32_version_value = 0;
  std::uint16_t subsystem = 0;
  std::uint32_t directory_count = 0;    // NumberOfRvaAndSizes, of which 16 at most are read
  std::uint64_t section_table_end = 0;  // the file offset after the last section header
  std::array<PeDirectory, kMostDirectories> directories{};
  std::vector<PeSection> sections;  // in the table's order

  // Sorts the sections that take memory by address, for looking RVAs up;
  // the first two that overlap, if any.
  std::optional<std::pair<const PeSection*, const PeSection*>> index();
  // The section whose memory holds `rva`, if any.
  const PeSection* section_of(std::uint64_t rva) const;
  // Where `rva`'s bytes are in the file; nothing when no section's file
  // bytes hold it.
  std::optional<PePlace> locate(std::uint64_t rva) const;

 private:
  std::vector<std::size_t> by_address_;  // indexes into `sections`
};

// The headers of a PE32 file for 32-bit x86. Throws std::runtime_error
// naming the file and the first damage found, as read_pe does.
PeLayout read_pe_layout(const ByteSource& file);

// "32-bit x86", "x86-64", "ARM64" or "machine 0x1C4".
std::string pe_machine_name(std::uint16_t machine);

// Exports, imports, sections, hardening flags, the image size and the
// version strings. Throws std::runtime_error naming the file and the first
// damage found, or why it is no PE32 for 32-bit x86.
ImageInfo read_pe(const ByteSource& file);

}  // namespace host::readers
