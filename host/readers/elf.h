// A Linux shared object read as data: ELF64 for x86-64, reached the way the
// loader reaches it (program headers, the dynamic section, its tables by
// address through the LOAD segments), every table bounded by its segment.
#pragma once

#include <cstdint>
#include <string>

#include "byte_source.h"
#include "image_info.h"

namespace host::readers {

constexpr std::uint16_t kElfMachineI386 = 3;
constexpr std::uint16_t kElfMachineX8664 = 62;
constexpr std::uint16_t kElfMachineAarch64 = 183;
constexpr std::uint16_t kElfTypeShared = 3;
constexpr std::uint8_t kElfClass32 = 1;
constexpr std::uint8_t kElfClass64 = 2;
constexpr std::uint8_t kElfLittleEndian = 1;

// What the identification and the first fields say a file starting with
// "\x7F" "ELF" is.
struct ElfHeader {
  std::uint8_t elf_class = 0;
  std::uint8_t byte_order = 0;
  std::uint16_t type = 0;  // in the file's byte order
  std::uint16_t machine = 0;

  bool is_shared_object() const { return type == kElfTypeShared; }
};

// Throws when the file ends before e_machine.
ElfHeader read_elf_header(const ByteSource& file);

// "32-bit x86", "x86-64", "ARM64" or "machine 0xF3".
std::string elf_machine_name(std::uint16_t machine);

// SONAME, exported dynamic symbols (defined, global or weak, functions and
// objects) in symbol table order, DT_NEEDED and undefined symbols as
// imports, LOAD segments as sections, and the hardening facts. Throws
// std::runtime_error naming the file and the first damage found, or why it
// is no ELF64 for x86-64.
ImageInfo read_elf(const ByteSource& file);

}  // namespace host::readers
