// Small libraries written byte by byte in the tests, with what the shipped
// blocks never have: imports, forwarders, aliases, unused ordinals, symbols
// of every kind, each hash table style. What each holds is below, so that
// tests expect it from here rather than from the reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace reader_tests {

// A PE32 DLL for 32-bit x86: sections .text (0x1000), .rdata (0x2000:
// exports and imports), .rsrc (0x3000) and .data (0x4000, writable). Exports,
// base 1: Alpha and Gamma (slot 0, RVA 0x1000), Beta (slot 1, 0x1010), slot 2
// unused, slot 3 by ordinal only (0x1020), Forwarded (slot 4) forwarded to
// OTHER.Target. Imports KERNEL32.dll!ExitProcess, KERNEL32.dll!#17 and
// EMPTY.dll, and delay-loads the two kPeDelayLoaded (the second named by
// its address, as the first delay-load helpers wrote it). A version
// resource with a German table before the English one.
struct SyntheticPe {
  std::vector<std::uint8_t> bytes;
  std::size_t rdata_end = 0;           // file offset where .rdata's bytes end
  std::uint32_t rdata_last_rva = 0;    // the RVA of .rdata's last byte
  std::size_t file_version_block = 0;  // the English FileVersion block's file offset
  std::uint32_t forwarder_rva = 0;     // where the forwarder's text is
};
inline constexpr char kPeExportTableName[] = "fixture.dll";
inline constexpr char kPeForwardedTo[] = "OTHER.Target";
inline constexpr const char* kPeDelayLoaded[] = {"LATER.dll", "OLDER.dll"};
inline constexpr char kPeFileVersion[] = "2.5.1";
inline constexpr char kPeFileDescription[] = "Fixture \xCE\xA9 block";  // U+03A9, in UTF-8
inline constexpr std::uint16_t kPeDllCharacteristics = 0x0540;
inline constexpr std::uint32_t kPeImageSize = 0x5000;
SyntheticPe make_pe();

// How an ELF fixture counts its dynamic symbols.
enum class SymbolCount { sysv_hash, gnu_hash, both_hashes, section_headers };

struct ElfOptions {
  SymbolCount count = SymbolCount::sysv_hash;
  bool executable_stack = false;
  bool stack_segment = true;  // PT_GNU_STACK: without it the stack is executable
  bool bind_now = true;
  bool relro = true;  // PT_GNU_RELRO over the whole writable segment
  bool text_relocations = false;
};

// An ELF64 shared object for x86-64: LOAD segments R (0x0, 0x800 bytes), RX
// (0x1000, 0x100) and RW (0x2000, 0x100 in the file, 0x200 in memory) holding
// the dynamic section. SONAME libfixture.so, needs libc.so.6 and libm.so.6.
// Dynamic symbols: Alpha (global function, 0x1000), Beta (weak object,
// 0x2100), local_helper (local), untyped (global, no type), puts (undefined),
// Protected (protected function, 0x1030), Hidden (hidden function).
struct SyntheticElf {
  std::vector<std::uint8_t> bytes;
  std::size_t symbols = 0;  // file offset of the dynamic symbol table
  std::size_t strings = 0;  // and of the string table
  std::size_t string_table_size = 0;
  std::size_t hidden_name = 0;  // the string offset of "Hidden", the last name
  std::size_t gnu_hash = 0;     // file offset of the GNU hash table, if there is one
};
inline constexpr char kElfSoname[] = "libfixture.so";
inline constexpr std::size_t kElfSymbolCount = 8;  // the null symbol included
inline constexpr std::uint64_t kElfImageSize = 0x2200;
SyntheticElf make_elf(const ElfOptions& options = {});

}  // namespace reader_tests
