// Damaged copies of real and synthetic libraries: each gives an error that
// names the file and says what is damaged, or, where nothing the reader uses
// is touched, the sound file's facts. Never a crash, a hang, a read past the
// bytes or an allocation a count in the file asked for.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "pe_loader_rules.h"
#include "reader_test_support.h"
#include "synthetic_files.h"

namespace reader_tests {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A file to damage: synthetic, or a block library from disk (which may not
// have been built on this machine).
struct Base {
  std::string name;
  std::function<Bytes()> bytes;
  std::string path;  // empty for a synthetic one
};

void PrintTo(const Base& base, std::ostream* out) { *out << base.name; }

std::string identifier(std::string text) {
  std::replace_if(
      text.begin(), text.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); },
      '_');
  return text;
}

Base library_base(const LibraryFile& library) {
  const std::filesystem::path path(library.path);
  return {identifier(path.parent_path().filename().string() + "_" + library.block),
          [path = library.path] { return file_bytes(path); }, library.path};
}

std::vector<Base> pe_bases() {
  std::vector<Base> bases = {{"synthetic", [] { return make_pe().bytes; }, ""}};
  for (const auto* list : {&own_libraries(), &other_system_libraries()}) {
    for (const LibraryFile& library : *list) {
      // One block of each build is enough: they differ in their code only.
      const bool first_of_build = std::none_of(bases.begin(), bases.end(), [&](const Base& b) {
        return !b.path.empty() && std::filesystem::path(b.path).parent_path() ==
                                      std::filesystem::path(library.path).parent_path();
      });
      if (library.path.ends_with(".dll") && first_of_build) bases.push_back(library_base(library));
    }
  }
  return bases;
}

std::vector<Base> synthetic_elf_bases() {
  return {
      {"synthetic_sysv_hash", [] { return make_elf().bytes; }, ""},
      {"synthetic_gnu_hash", [] { return make_elf({.count = SymbolCount::gnu_hash}).bytes; }, ""},
      {"synthetic_both_hashes", [] { return make_elf({.count = SymbolCount::both_hashes}).bytes; },
       ""},
      {"synthetic_section_headers",
       [] { return make_elf({.count = SymbolCount::section_headers}).bytes; }, ""}};
}

std::vector<Base> elf_bases() {
  std::vector<Base> bases = synthetic_elf_bases();
  for (const auto* list : {&own_libraries(), &other_system_libraries()}) {
    for (const LibraryFile& library : *list) {
      if (library.path.ends_with(".so")) {
        bases.push_back(library_base(library));
        break;
      }
    }
  }
  return bases;
}

// Loads the base, or skips the test when its file is not there.
#define LOAD_OR_SKIP(base, into)                                                            \
  if (!(base).path.empty() && !std::filesystem::exists((base).path)) {                      \
    GTEST_SKIP() << (base).path << " is not there: that build has not run on this machine"; \
  }                                                                                         \
  const Bytes into = (base).bytes()

// A damage, applied where the file has what it damages (else false).
struct Damage {
  const char* name;
  std::function<bool(Bytes&)> apply;
  const char* reason;  // part of the error; nullptr: the sound file's facts come out
};

void PrintTo(const Damage& damage, std::ostream* out) { *out << damage.name; }

// PE structures, found from the bytes themselves so that a damage applies to
// any PE file.
std::size_t nt(const Bytes& b) { return get32(b, 0x3C); }
std::size_t coff(const Bytes& b) { return nt(b) + 4; }
std::size_t optional_header(const Bytes& b) { return nt(b) + 24; }
std::size_t directory(const Bytes& b, int entry) { return optional_header(b) + 96 + 8 * entry; }
std::size_t section_header(const Bytes& b, int index) {
  return optional_header(b) + get16(b, coff(b) + 16) + 40 * index;
}
std::size_t at_rva(const Bytes& b, std::uint32_t rva) { return pe_file_offset(b, rva).value(); }
std::size_t export_directory(const Bytes& b) { return at_rva(b, get32(b, directory(b, 0))); }
std::size_t export_array(const Bytes& b, std::size_t field) {
  return at_rva(b, get32(b, export_directory(b) + field));
}
std::size_t resource_root(const Bytes& b) { return at_rva(b, get32(b, directory(b, 2))); }
// The resource directory an entry of `directory_at` points to.
std::size_t resource_child(const Bytes& b, std::size_t directory_at) {
  return resource_root(b) + (get32(b, directory_at + 20) & 0x7FFFFFFF);
}
std::size_t version_data_entry(const Bytes& b) {
  const std::size_t languages = resource_child(b, resource_child(b, resource_root(b)));
  return resource_root(b) + get32(b, languages + 20);
}
std::size_t version_data(const Bytes& b) { return at_rva(b, get32(b, version_data_entry(b))); }
// The RVA of the last byte the file holds of the section with `rva`.
std::uint32_t section_last_rva(const Bytes& b, std::uint32_t rva) {
  for (int i = 0; i < get16(b, coff(b) + 2); ++i) {
    const std::size_t at = section_header(b, i);
    const std::uint32_t start = get32(b, at + 12);
    const std::uint32_t size = std::min(get32(b, at + 8), get32(b, at + 16));
    if (rva >= start && rva - start < size) return start + size - 1;
  }
  throw std::runtime_error("no section holds the RVA");
}

constexpr std::uint32_t kNowhere = 0x7FFF0000;  // beyond every image here

const std::vector<Damage>& pe_damages() {
  static const std::vector<Damage> damages = {
      {"ElfanewPastTheEnd",
       [](Bytes& b) {
         put32(b, 0x3C, 0xFFFFFFF0);
         return true;
       },
       "is an MS-DOS program, not a library"},
      {"ElfanewAtTheLastBytes",
       [](Bytes& b) {
         put32(b, 0x3C, static_cast<std::uint32_t>(b.size() - 2));
         return true;
       },
       "is an MS-DOS program, not a library"},
      {"NoPeSignature",
       [](Bytes& b) {
         b[nt(b)] = 'X';
         return true;
       },
       "is an MS-DOS program, not a library"},
      {"NumberOfSectionsHuge",
       [](Bytes& b) {
         put16(b, coff(b) + 2, 0xFFFF);
         return true;
       },
       "section table of NumberOfSections 65535"},
      {"OptionalHeaderTooShort",
       [](Bytes& b) {
         put16(b, coff(b) + 16, 0x40);
         return true;
       },
       "shorter than the 96 of PE32"},
      {"OptionalHeaderPastTheEnd",
       [](Bytes& b) {
         put16(b, coff(b) + 16, 0xFFFF);
         return true;
       },
       "runs past the end of the file"},
      {"RvaAndSizesCountHuge",
       [](Bytes& b) {
         put32(b, optional_header(b) + 92, 0xFFFFFFFF);
         return true;
       },
       nullptr},
      {"RvaAndSizesBeyondTheOptionalHeader",
       [](Bytes& b) {
         put16(b, coff(b) + 16, 96 + 8 * 4);
         return true;
       },
       "NumberOfRvaAndSizes 16 does not fit its optional header of 128 bytes"},
      {"Pe32Plus",
       [](Bytes& b) {
         put16(b, optional_header(b), 0x20B);
         return true;
       },
       "for 32-bit x86 (PE32+); only PE32 for 32-bit x86 is read"},
      {"MachineX8664",
       [](Bytes& b) {
         put16(b, coff(b), 0x8664);
         return true;
       },
       "is a Windows library for x86-64 (PE32)"},
      {"SectionPastTheEnd",
       [](Bytes& b) {
         put32(b, section_header(b, 0) + 20, 0xFFFFFF00);
         return true;
       },
       "run past the end of the file"},
      {"SectionLargerThanTheFile",
       [](Bytes& b) {
         put32(b, section_header(b, 0) + 16, 0x7FFFFFFF);
         return true;
       },
       "run past the end of the file"},
      {"SectionsOverlap",
       [](Bytes& b) {
         put32(b, section_header(b, 1) + 12, get32(b, section_header(b, 0) + 12));
         return true;
       },
       "overlap in memory"},
      {"ExportDirectoryOutsideEverySection",
       [](Bytes& b) {
         put32(b, directory(b, 0), kNowhere);
         return true;
       },
       "export directory RVA 0x7FFF0000 is outside every section"},
      {"ExportDirectoryLargerThanItsSection",
       [](Bytes& b) {
         put32(b, directory(b, 0) + 4, 0x100000);
         return true;
       },
       "export directory (1048576 bytes at RVA"},
      {"NumberOfFunctionsHuge",
       [](Bytes& b) {
         put32(b, export_directory(b) + 20, 0xFFFFFFFF);
         return true;
       },
       "NumberOfFunctions 4294967295 is more than the 65536 ordinals there are"},
      {"NumberOfNamesHuge",
       [](Bytes& b) {
         put32(b, export_directory(b) + 24, 0xFFFFFFFF);
         return true;
       },
       "NumberOfNames 4294967295 is more than the 65536 ordinals there are"},
      {"AddressTableLargerThanItsSection",
       [](Bytes& b) {
         put32(b, export_directory(b) + 20, 0xFFFF);
         return true;
       },
       "export address table (262140 bytes at RVA"},
      {"OrdinalsBeyond65535",
       [](Bytes& b) {
         put32(b, export_directory(b) + 16, 0xFFFF);
         return true;
       },
       "give ordinals beyond 65535"},
      {"NameTableOutsideEverySection",
       [](Bytes& b) {
         put32(b, export_directory(b) + 32, kNowhere);
         return true;
       },
       "export name table RVA 0x7FFF0000 is outside every section"},
      {"OrdinalTableOutsideEverySection",
       [](Bytes& b) {
         put32(b, export_directory(b) + 36, kNowhere);
         return true;
       },
       "export ordinal table RVA 0x7FFF0000 is outside every section"},
      {"NameOfASlotBeyondTheAddressTable",
       [](Bytes& b) {
         put16(b, export_array(b, 36), 0xFFFF);
         return true;
       },
       "names slot 65535 of an address table of"},
      {"ExportNameOutsideEverySection",
       [](Bytes& b) {
         put32(b, export_array(b, 32), kNowhere);
         return true;
       },
       "export name RVA 0x7FFF0000 is outside every section"},
      {"ExportTableNameOutsideEverySection",
       [](Bytes& b) {
         put32(b, export_directory(b) + 12, kNowhere);
         return true;
       },
       "export table name RVA 0x7FFF0000 is outside every section"},
      {"ExportRvaOutsideEverySection",
       [](Bytes& b) {
         put32(b, export_array(b, 28), kNowhere);
         return true;
       },
       "RVA 0x7FFF0000 is outside every section"},
      {"ExportNameUnterminated",
       [](Bytes& b) {
         const std::uint32_t last = section_last_rva(b, get32(b, directory(b, 0)));
         b[at_rva(b, last)] = 'x';
         put32(b, export_array(b, 32), last);
         return true;
       },
       "is not terminated within section"},
      {"ResourceDirectoryOutsideEverySection",
       [](Bytes& b) {
         put32(b, directory(b, 2), kNowhere);
         return true;
       },
       "resource directory RVA 0x7FFF0000 is outside every section"},
      {"ResourceTypeEntryPointsToTheRoot",
       [](Bytes& b) {
         put32(b, resource_root(b) + 20, 0x80000000);
         return true;
       },
       "resource type 16 points back to the resource directory at RVA"},
      {"ResourceNameEntryPointsToItsParent",
       [](Bytes& b) {
         const std::size_t names = resource_child(b, resource_root(b));
         put32(b, names + 20, get32(b, resource_root(b) + 20));
         return true;
       },
       "version resource 1 points back to the resource directory at RVA"},
      {"ResourceEntryCountsHuge",
       [](Bytes& b) {
         put16(b, resource_root(b) + 12, 0xFFFF);
         put16(b, resource_root(b) + 14, 0xFFFF);
         return true;
       },
       "entries of resource directory (1048560 bytes at RVA"},
      {"ResourceTypeEntryIsData",
       [](Bytes& b) {
         put32(b, resource_root(b) + 20, get32(b, resource_root(b) + 20) & 0xFFFF);
         return true;
       },
       "resource type 16 is not a directory"},
      {"ResourceLanguageEntryIsADirectory",
       [](Bytes& b) {
         const std::size_t languages = resource_child(b, resource_child(b, resource_root(b)));
         put32(b, languages + 20, get32(b, languages + 20) | 0x80000000);
         return true;
       },
       "the version resource's language entry is a directory, not its data"},
      {"VersionDataOutsideEverySection",
       [](Bytes& b) {
         put32(b, version_data_entry(b), kNowhere);
         return true;
       },
       "version resource RVA 0x7FFF0000 is outside every section"},
      {"VersionDataLargerThanItsSection",
       [](Bytes& b) {
         put32(b, version_data_entry(b) + 4, 0x100000);
         return true;
       },
       "version resource (1048576 bytes at RVA"},
      {"VersionInfoOfNoLength",
       [](Bytes& b) {
         put16(b, version_data(b), 0);
         return true;
       },
       "version resource claims 0 bytes, too few"},
      {"VersionInfoOfAnotherKey",
       [](Bytes& b) {
         b[version_data(b) + 6] = 'X';
         return true;
       },
       "version resource does not start with VS_VERSION_INFO"},
      // The first child of VS_VERSION_INFO is at offset 92, after its key
      // and the 52 bytes of the fixed file information.
      {"VersionBlockLongerThanItsParent",
       [](Bytes& b) {
         put16(b, version_data(b) + 92, 0xFFFF);
         return true;
       },
       "version resource: the block at offset 92 claims 65535 bytes"},
      {"VersionBlockOfNoLength",
       [](Bytes& b) {
         put16(b, version_data(b) + 92, 0);
         return true;
       },
       "version resource: the block at offset 92 claims 0 bytes"},
      // The first string of the first table, at 152: its key cut to two
      // characters without their NUL.
      {"VersionKeyUnterminated",
       [](Bytes& b) {
         put16(b, version_data(b) + 152, 10);
         return true;
       },
       "the key of the block at offset 152 is not terminated within it"},
  };
  return damages;
}

// Only the synthetic PE has imports, forwarders and a zero-filled section.
const std::vector<Damage>& synthetic_pe_damages() {
  static const std::vector<Damage> damages = {
      {"ImportDirectoryOutsideEverySection",
       [](Bytes& b) {
         put32(b, directory(b, 1), kNowhere);
         return true;
       },
       "import directory RVA 0x7FFF0000 is outside every section"},
      {"ImportLibraryNameOutsideEverySection",
       [](Bytes& b) {
         put32(b, at_rva(b, get32(b, directory(b, 1))) + 12, kNowhere);
         return true;
       },
       "library name of import descriptor 0 RVA 0x7FFF0000 is outside every section"},
      {"ImportDescriptorsWithoutTheirEnd",
       [](Bytes& b) {
         // EMPTY.dll's descriptor in the last 20 bytes of .rdata, with none after it.
         const std::size_t descriptors = at_rva(b, get32(b, directory(b, 1)));
         std::copy_n(b.begin() + descriptors + 20, 20, b.begin() + at_rva(b, 0x23EC));
         put32(b, directory(b, 1), 0x23EC);
         put32(b, directory(b, 1) + 4, 20);
         return true;
       },
       "import descriptor 1 RVA 0x2400 is outside every section"},
      {"ImportLookupTableWithoutItsEnd",
       [](Bytes& b) {
         put32(b, at_rva(b, 0x23F8), 0x80000001);
         put32(b, at_rva(b, 0x23FC), 0x80000002);
         put32(b, at_rva(b, get32(b, directory(b, 1))), 0x23F8);
         return true;
       },
       "import lookup table of KERNEL32.dll RVA 0x2400 is outside every section"},
      {"ImportNameOutsideEverySection",
       [](Bytes& b) {
         put32(b, at_rva(b, 0x2140), kNowhere);
         return true;
       },
       "import name of KERNEL32.dll RVA 0x7FFF0002 is outside every section"},
      {"ForwarderUnterminated",
       [](Bytes& b) {
         put32(b, directory(b, 0) + 4, 0x400);  // the export directory: all of .rdata
         b[at_rva(b, 0x23FF)] = 'x';
         put32(b, export_array(b, 28) + 16, 0x23FF);
         return true;
       },
       "forwarder of export ordinal 5 at RVA 0x23FF is not terminated within section .rdata"},
      {"ExportNameInAZeroFilledPart",
       [](Bytes& b) {
         put32(b, section_header(b, 3) + 16, 0x100);  // .data: 0x200 in memory, 0x100 in the file
         put32(b, export_array(b, 32), 0x4180);
         return true;
       },
       "export name RVA 0x4180 is in a section's zero-filled part, not in the file"},
  };
  return damages;
}

// ELF structures, found from the bytes themselves.
std::size_t program_header(const Bytes& b, std::uint32_t type) {
  for (std::size_t i = 0; i < get16(b, 56); ++i) {
    const std::size_t at = get64(b, 32) + 56 * i;
    if (get32(b, at) == type) return at;
  }
  throw std::runtime_error("no such program header");
}
// Sets a dynamic entry's value; false when there is none with that tag.
bool set_dynamic(Bytes& b, std::uint64_t tag, std::uint64_t value) {
  const auto entry = elf_dynamic_entry(b, tag);
  if (entry) put64(b, *entry + 8, value);
  return entry.has_value();
}
constexpr std::uint64_t kGnuHashTag = 0x6FFFFEF5;
std::optional<std::size_t> gnu_hash(const Bytes& b) {
  const auto entry = elf_dynamic_entry(b, kGnuHashTag);
  if (!entry) return std::nullopt;
  return elf_file_offset(b, get64(b, *entry + 8));
}
// Sets DT_HASH's chain count (its number of symbols); false without DT_HASH.
bool set_hash_chains(Bytes& b, std::uint32_t count) {
  const auto entry = elf_dynamic_entry(b, 4);
  if (entry) put32(b, elf_file_offset(b, get64(b, *entry + 8)).value() + 4, count);
  return entry.has_value();
}
std::size_t symbol_table(const Bytes& b) {
  return elf_file_offset(b, get64(b, elf_dynamic_entry(b, 6).value() + 8)).value();
}

const std::vector<Damage>& elf_damages() {
  static const std::vector<Damage> damages = {
      {"ProgramHeadersPastTheEnd",
       [](Bytes& b) {
         put64(b, 32, 0xFFFFFFFFFFFFFF00);
         return true;
       },
       "program headers (e_phoff 0xFFFFFFFFFFFFFF00"},
      {"ProgramHeaderCountHuge",
       [](Bytes& b) {
         put16(b, 56, 0xFFFF);
         return true;
       },
       "e_phnum 65535) (3669960 bytes at offset 0x40) runs past the end of the file"},
      {"ProgramHeaderSizeWrong",
       [](Bytes& b) {
         put16(b, 54, 32);
         return true;
       },
       "e_phentsize 32 is not the 56 of ELF64"},
      {"SectionHeadersPastTheEnd",
       [](Bytes& b) {
         put64(b, 40, b.size() - 8);
         return true;
       },
       "its section headers (e_shoff"},
      {"SectionHeaderCountHuge",
       [](Bytes& b) {
         put16(b, 60, 0xFFFF);
         return true;
       },
       "e_shnum 65535) run past the end of the file"},
      {"SectionHeaderSizeWrong",
       [](Bytes& b) {
         put16(b, 58, 40);
         return true;
       },
       "e_shentsize 40 is not the 64 of ELF64"},
      {"Elf32",
       [](Bytes& b) {
         b[4] = 1;
         return true;
       },
       "(ELF32); only ELF64 for x86-64 is read"},
      {"BigEndian",
       [](Bytes& b) {
         b[5] = 2;
         return true;
       },
       "big-endian); only ELF64"},
      {"MachineArm64",
       [](Bytes& b) {
         put16(b, 18, 183);
         return true;
       },
       "is an ELF library for ARM64 (ELF64)"},
      {"LoadSegmentPastTheEnd",
       [](Bytes& b) {
         put64(b, program_header(b, 1) + 8, 0xFFFFFFFFFFFF0000);
         return true;
       },
       "program header 0: its"},
      {"LoadFileSizeAboveMemorySize",
       [](Bytes& b) {
         const std::size_t load = program_header(b, 1);
         put64(b, load + 32, get64(b, load + 40) + 1);
         return true;
       },
       "exceeds p_memsz"},
      {"LoadAddressOverflows",
       [](Bytes& b) {
         put64(b, program_header(b, 1) + 16, 0xFFFFFFFFFFFFFF00);
         return true;
       },
       "overflows"},
      {"DynamicSegmentPastTheEnd",
       [](Bytes& b) {
         put64(b, program_header(b, 2) + 32, 0xFFFFFFFF);
         return true;
       },
       "4294967295 bytes at offset"},
      {"DynamicSectionWithoutItsEnd",
       [](Bytes& b) {
         put64(b, program_header(b, 2) + 32, 32);
         return true;
       },
       "its dynamic section (32 bytes) has no DT_NULL entry to end it"},
      {"StringTableOutsideEveryLoadSegment", [](Bytes& b) { return set_dynamic(b, 5, kNowhere); },
       "dynamic string table (DT_STRTAB) address 0x7FFF0000 is outside every LOAD segment's file "
       "bytes"},
      {"StringTableLargerThanItsSegment", [](Bytes& b) { return set_dynamic(b, 10, 0x10000000); },
       "dynamic string table (DT_STRTAB, DT_STRSZ) (268435456 bytes at address"},
      {"StringTableGone",
       [](Bytes& b) {
         const auto entry = elf_dynamic_entry(b, 5);
         if (entry) put64(b, *entry, 21);  // DT_DEBUG
         return entry.has_value();
       },
       "its dynamic section has names but no DT_STRTAB"},
      {"SymbolTableOutsideEveryLoadSegment", [](Bytes& b) { return set_dynamic(b, 6, kNowhere); },
       "(DT_SYMTAB) address 0x7FFF0000 is outside every LOAD segment's file bytes"},
      {"SymbolEntrySizeWrong", [](Bytes& b) { return set_dynamic(b, 11, 16); },
       "DT_SYMENT 16 is not the 24 of ELF64"},
      {"SonameOutsideTheStringTable", [](Bytes& b) { return set_dynamic(b, 14, 0xFFFFFF); },
       "SONAME at string offset 0xFFFFFF is outside the dynamic string table"},
      {"SymbolNameOutsideTheStringTable",
       [](Bytes& b) {
         put32(b, symbol_table(b) + 24, 0xFFFFFF);
         return true;
       },
       "name of dynamic symbol 1 at string offset 0xFFFFFF is outside the dynamic string table"},
      // The string table cut inside the SONAME, the first name read.
      {"SonameUnterminated",
       [](Bytes& b) {
         const auto soname = elf_dynamic_entry(b, 14);
         return soname && set_dynamic(b, 10, get64(b, *soname + 8) + 3);
       },
       "is not terminated within the dynamic string table"},
      {"GnuHashBucketsLargerThanTheirSegment",
       [](Bytes& b) {
         const auto table = gnu_hash(b);
         if (table) put32(b, *table, 0x10000000);
         return table.has_value();
       },
       "GNU hash buckets (1073741824 bytes at address"},
      {"GnuHashBucketBelowItsFirstSymbol",
       [](Bytes& b) {
         const auto table = gnu_hash(b);
         if (table) put32(b, *table + 4, 0xFFFF);
         return table.has_value();
       },
       "below its first hashed symbol 65535"},
      // DT_HASH counts the symbols only where there is no GNU hash table,
      // which the loader prefers; beside one, it is not read at all.
      {"HashChainCountHuge",
       [](Bytes& b) {
         return !elf_dynamic_entry(b, kGnuHashTag) && set_hash_chains(b, 0xFFFFFFFF);
       },
       "claims 4294967295 dynamic symbols, more than 262144"},
      {"HashChainCountPastItsSegment",
       [](Bytes& b) { return !elf_dynamic_entry(b, kGnuHashTag) && set_hash_chains(b, 10000); },
       "dynamic symbol table of 10000 symbols (DT_SYMTAB) (240000 bytes at address"},
      {"HashChainCountHugeBesideAGnuHashTable",
       [](Bytes& b) { return elf_dynamic_entry(b, kGnuHashTag) && set_hash_chains(b, 0xFFFFFFFF); },
       nullptr},
      {"SymbolsCountedBySectionHeadersPastTheirSegment",
       [](Bytes& b) {
         if (elf_dynamic_entry(b, 4) || elf_dynamic_entry(b, kGnuHashTag)) return false;
         put64(b, get64(b, 40) + 64 + 32, 24 * 1000);
         return true;
       },
       "dynamic symbol table of 1000 symbols"},
  };
  return damages;
}

// What the synthetic ELF files hold: a chain that ends right before its
// segment does, and a last name no fact needs.
const std::vector<Damage>& synthetic_elf_damages() {
  static const std::vector<Damage> damages = {
      {"GnuHashChainWithoutItsEnd",
       [](Bytes& b) {
         // Only where the chain ends right before the segment's end.
         const auto table = gnu_hash(b);
         if (!table || *table != 0x7C0) return false;
         put32(b, 0x7F4, 2);
         return true;
       },
       "its last GNU hash chain runs past the end of its LOAD segment"},
      {"UnreadNameUnterminated",
       [](Bytes& b) {
         // The string table cut before the NUL of "Hidden", which is not exported.
         return set_dynamic(b, 10, get64(b, elf_dynamic_entry(b, 10).value() + 8) - 1);
       },
       nullptr},
  };
  return damages;
}

class Damaged : public testing::TestWithParam<std::tuple<Base, Damage>> {};

TEST_P(Damaged, GivesItsReasonOrTheSoundFacts) {
  const auto& [base, damage] = GetParam();
  LOAD_OR_SKIP(base, sound_bytes);
  const std::string name = "damaged " + base.name;
  const Outcome sound = read_bytes(name, sound_bytes);
  ASSERT_TRUE(sound.info) << sound.error << sound.unexpected;
  Bytes bytes = sound_bytes;
  ASSERT_TRUE(damage.apply(bytes)) << base.name << " has nothing of that kind";
  const Outcome outcome = read_bytes(name, bytes);
  expect_clean(outcome, name, damage.name);
  if (damage.reason == nullptr) {
    ASSERT_TRUE(outcome.info) << outcome.error;
    EXPECT_EQ(describe(*outcome.info), describe(*sound.info));
  } else {
    EXPECT_FALSE(outcome.info) << "read as sound:\n"
                               << (outcome.info ? describe(*outcome.info) : "");
    EXPECT_NE(outcome.error.find(damage.reason), std::string::npos)
        << "expected \"" << damage.reason << "\" in\n"
        << outcome.error;
  }
}

std::string damage_name(const testing::TestParamInfo<std::tuple<Base, Damage>>& info) {
  return std::get<0>(info.param).name + "_" + std::get<1>(info.param).name;
}

// Each damage with each base that has what it damages; a base whose file is
// not there keeps every damage, to skip saying so.
std::vector<std::tuple<Base, Damage>> applicable(const std::vector<Base>& bases,
                                                 const std::vector<Damage>& damages) {
  std::vector<std::tuple<Base, Damage>> pairs;
  for (const Base& base : bases) {
    const bool missing = !base.path.empty() && !std::filesystem::exists(base.path);
    const Bytes sound = missing ? Bytes() : base.bytes();
    for (const Damage& damage : damages) {
      Bytes bytes = sound;
      if (missing || damage.apply(bytes)) pairs.emplace_back(base, damage);
    }
  }
  return pairs;
}

INSTANTIATE_TEST_SUITE_P(Pe, Damaged, testing::ValuesIn(applicable(pe_bases(), pe_damages())),
                         damage_name);
INSTANTIATE_TEST_SUITE_P(SyntheticPe, Damaged,
                         testing::ValuesIn(applicable({pe_bases().front()},
                                                      synthetic_pe_damages())),
                         damage_name);
INSTANTIATE_TEST_SUITE_P(SyntheticElf, Damaged,
                         testing::ValuesIn(applicable(synthetic_elf_bases(),
                                                      synthetic_elf_damages())),
                         damage_name);
INSTANTIATE_TEST_SUITE_P(Elf, Damaged, testing::ValuesIn(applicable(elf_bases(), elf_damages())),
                         damage_name);

// PE files that read as sound but break a rule the Windows loader enforces
// (or one whose breach Windows leaves undocumented, `refused` false): each
// comes out named by its rule.
struct LoaderBreak {
  const char* name;
  std::function<bool(Bytes&)> apply;
  const char* rule;
  bool refused = true;
};

void PrintTo(const LoaderBreak& damage, std::ostream* out) { *out << damage.name; }

std::vector<host::readers::LoaderRuleBreach> loader_breaches(const std::string& name,
                                                             const Bytes& bytes) {
  const host::readers::MemoryBytes source(name, bytes);
  return host::readers::windows_loader_breaches(source);
}

int section_count(const Bytes& b) { return get16(b, coff(b) + 2); }
std::size_t relocation_blocks(const Bytes& b) { return at_rva(b, get32(b, directory(b, 5))); }
bool has_relocations(const Bytes& b) { return get32(b, directory(b, 5) + 4) != 0; }

// Whether a base relocation fixes up a 32-bit address in an executable
// section: by the linker's own table, the code holds absolute addresses.
bool code_is_fixed_up(const Bytes& b) {
  if (!has_relocations(b)) return false;
  const std::size_t table = relocation_blocks(b);
  const std::size_t size = get32(b, directory(b, 5) + 4);
  for (std::size_t block = table; block + 8 <= table + size && get32(b, block + 4) >= 8;
       block += get32(b, block + 4)) {
    for (std::size_t entry = block + 8; entry < block + get32(b, block + 4); entry += 2) {
      const std::uint32_t target = get32(b, block) + (get16(b, entry) & 0xFFF);
      if (get16(b, entry) >> 12 != 3) continue;
      for (int i = 0; i < section_count(b); ++i) {
        const std::size_t at = section_header(b, i);
        const std::uint32_t start = get32(b, at + 12);
        if ((get32(b, at + 36) & 0x20000000) != 0 && target >= start &&
            target - start < get32(b, at + 8)) {
          return true;
        }
      }
    }
  }
  return false;
}

const std::vector<LoaderBreak>& loader_breaks() {
  static const std::vector<LoaderBreak> breaks = {
      {"NotExecutableImage",
       [](Bytes& b) {
         put16(b, coff(b) + 18, get16(b, coff(b) + 18) & ~0x0002);
         return true;
       },
       "Characteristics"},
      {"NotDll",
       [](Bytes& b) {
         put16(b, coff(b) + 18, get16(b, coff(b) + 18) & ~0x2000);
         return true;
       },
       "Characteristics"},
      {"ImageBaseOffTheGrid",
       [](Bytes& b) {
         put32(b, optional_header(b) + 28, get32(b, optional_header(b) + 28) + 0x1000);
         return true;
       },
       "ImageBase"},
      {"FileAlignment3",
       [](Bytes& b) {
         put32(b, optional_header(b) + 36, 3);
         return true;
       },
       "FileAlignment"},
      {"FileAlignment256",
       [](Bytes& b) {
         put32(b, optional_header(b) + 36, 256);
         return true;
       },
       "FileAlignment"},
      {"FileAlignment128K",
       [](Bytes& b) {
         put32(b, optional_header(b) + 36, 128 * 1024);
         return true;
       },
       "FileAlignment"},
      {"SectionAlignmentBelowFileAlignment",
       [](Bytes& b) {
         put32(b, optional_header(b) + 32, get32(b, optional_header(b) + 36) / 2);
         return true;
       },
       "SectionAlignment"},
      {"SectionAlignmentBelowPageUnlikeFileAlignment",
       [](Bytes& b) {
         put32(b, optional_header(b) + 32, 0x800);
         return get32(b, optional_header(b) + 36) < 0x800;
       },
       "SectionAlignment"},
      {"SizeOfImageUnaligned",
       [](Bytes& b) {
         put32(b, optional_header(b) + 56, get32(b, optional_header(b) + 56) + 1);
         return true;
       },
       "SizeOfImage"},
      {"SizeOfImageShort",
       [](Bytes& b) {
         put32(b, optional_header(b) + 56, get32(b, section_header(b, section_count(b) - 1) + 12));
         return true;
       },
       "SizeOfImage"},
      {"SizeOfHeadersUnaligned",
       [](Bytes& b) {
         put32(b, optional_header(b) + 60, get32(b, optional_header(b) + 60) + 1);
         return true;
       },
       "SizeOfHeaders"},
      {"SizeOfHeadersShortOfTheSectionTable",
       [](Bytes& b) {
         const std::uint32_t table_end =
             static_cast<std::uint32_t>(section_header(b, section_count(b)));
         const std::uint32_t alignment = get32(b, optional_header(b) + 36);
         put32(b, optional_header(b) + 60, table_end / alignment * alignment);
         return table_end % alignment != 0 && table_end > alignment;
       },
       "SizeOfHeaders"},
      {"SizeOfHeadersIntoTheSections",
       [](Bytes& b) {
         put32(b, optional_header(b) + 60, 0xFFFFFE00);
         return true;
       },
       "SizeOfHeaders"},
      {"NumberOfSectionsOneMore",
       [](Bytes& b) {
         // The header after the table is the headers' zero padding.
         put16(b, coff(b) + 2, static_cast<std::uint16_t>(section_count(b) + 1));
         return section_header(b, section_count(b)) <= get32(b, optional_header(b) + 60);
       },
       "section layout"},
      {"FirstTwoSectionsSwapped",
       [](Bytes& b) {
         std::swap_ranges(b.begin() + static_cast<std::ptrdiff_t>(section_header(b, 0)),
                          b.begin() + static_cast<std::ptrdiff_t>(section_header(b, 1)),
                          b.begin() + static_cast<std::ptrdiff_t>(section_header(b, 1)));
         return true;
       },
       "section layout"},
      {"GapBeforeTheLastSection",
       [](Bytes& b) {
         const std::size_t last = section_header(b, section_count(b) - 1);
         const std::uint32_t alignment = get32(b, optional_header(b) + 32);
         put32(b, last + 12, get32(b, last + 12) + alignment);
         put32(b, optional_header(b) + 56, get32(b, optional_header(b) + 56) + alignment);
         return true;
       },
       "section layout"},
      {"LoadConfigOutsideTheImage",
       [](Bytes& b) {
         put32(b, directory(b, 10), kNowhere);
         put32(b, directory(b, 10) + 4, 64);
         return true;
       },
       "data directories"},
      {"DebugDirectoryOutsideTheImage",
       [](Bytes& b) {
         put32(b, directory(b, 6), kNowhere);
         put32(b, directory(b, 6) + 4, 28);
         return true;
       },
       "data directories", false},
      {"RelocationBlockOfSizeZero",
       [](Bytes& b) {
         if (!has_relocations(b)) return false;
         put32(b, relocation_blocks(b) + 4, 0);
         return true;
       },
       "base relocations"},
      {"RelocationBlockOffTheBoundary",
       [](Bytes& b) {
         if (!has_relocations(b)) return false;
         put32(b, relocation_blocks(b) + 4, get32(b, relocation_blocks(b) + 4) - 2);
         return true;
       },
       "base relocations"},
      {"RelocationBlockPastTheDirectory",
       [](Bytes& b) {
         if (!has_relocations(b)) return false;
         put32(b, relocation_blocks(b) + 4, get32(b, directory(b, 5) + 4) + 4);
         return true;
       },
       "base relocations"},
      {"RelocationOutsideTheImage",
       [](Bytes& b) {
         if (!has_relocations(b)) return false;
         put32(b, relocation_blocks(b), kNowhere);
         return true;
       },
       "base relocations"},
      {"RelocationsRemovedFromCodeWithAddresses",
       [](Bytes& b) {
         if (!code_is_fixed_up(b)) return false;
         put32(b, directory(b, 5), 0);
         put32(b, directory(b, 5) + 4, 0);
         return true;
       },
       "base relocations"},
      {"AbsoluteAddressInCodeWithoutRelocations",
       [](Bytes& b) {
         if (has_relocations(b)) return false;
         // The first code section's first bytes: the address of .rdata.
         put32(b, at_rva(b, get32(b, section_header(b, 0) + 12)),
               get32(b, optional_header(b) + 28) + get32(b, section_header(b, 1) + 12));
         return (get32(b, section_header(b, 0) + 36) & 0x20000000) != 0;
       },
       "base relocations"},
      {"ForceIntegrityUnsigned",
       [](Bytes& b) {
         put16(b, optional_header(b) + 70, get16(b, optional_header(b) + 70) | 0x80);
         return get32(b, directory(b, 4) + 4) == 0;
       },
       "FORCE_INTEGRITY"},
      {"ForceIntegritySigned",
       [](Bytes& b) {
         // A certificate table past the sections: whether it verifies is Windows' to say.
         put16(b, optional_header(b) + 70, get16(b, optional_header(b) + 70) | 0x80);
         put32(b, directory(b, 4), static_cast<std::uint32_t>(b.size()));
         put32(b, directory(b, 4) + 4, 8);
         b.insert(b.end(), {8, 0, 0, 0, 0, 2, 2, 0});
         return true;
       },
       "FORCE_INTEGRITY", false},
      {"TlsDirectory",
       [](Bytes& b) {
         put32(b, directory(b, 9), get32(b, section_header(b, 1) + 12));
         put32(b, directory(b, 9) + 4, 24);
         return true;
       },
       "TLS"},
      {"RelocsStrippedWithDynamicBase",
       [](Bytes& b) {
         put16(b, coff(b) + 18, get16(b, coff(b) + 18) | 0x0001);
         put16(b, optional_header(b) + 70, get16(b, optional_header(b) + 70) | 0x40);
         return has_relocations(b);
       },
       "Characteristics", false},
      {"LoadConfigGarbage",
       [](Bytes& b) {
         // 72 bytes of a pattern at the start of .rdata, their Size field kept.
         const std::uint32_t rva = get32(b, section_header(b, 1) + 12);
         std::fill_n(b.begin() + static_cast<std::ptrdiff_t>(at_rva(b, rva)), 72, 0xA5);
         put32(b, at_rva(b, rva), 72);
         put32(b, directory(b, 10), rva);
         put32(b, directory(b, 10) + 4, 64);
         return get32(b, section_header(b, 1) + 16) >= 72;
       },
       "load config"},
      {"UnalignedLfanew",
       [](Bytes& b) {
         // The headers two bytes earlier, into the MS-DOS stub.
         const std::size_t lfanew = get32(b, 0x3C);
         const std::size_t end = section_header(b, section_count(b));
         std::copy(b.begin() + static_cast<std::ptrdiff_t>(lfanew),
                   b.begin() + static_cast<std::ptrdiff_t>(end),
                   b.begin() + static_cast<std::ptrdiff_t>(lfanew - 2));
         put32(b, 0x3C, static_cast<std::uint32_t>(lfanew - 2));
         return lfanew >= 0x42;
       },
       "e_lfanew", false},
      {"SubsystemNative",
       [](Bytes& b) {
         put16(b, optional_header(b) + 68, 1);
         return true;
       },
       "Subsystem", false},
      {"SubsystemVersion99",
       [](Bytes& b) {
         put16(b, optional_header(b) + 48, 99);
         return true;
       },
       "subsystem version", false},
      {"Win32VersionValueSet",
       [](Bytes& b) {
         put32(b, optional_header(b) + 52, 0x0A00);
         return true;
       },
       "Win32VersionValue"},
      {"TlsDirectoryAtRvaZero",
       [](Bytes& b) {
         put32(b, directory(b, 9) + 4, 24);
         return get32(b, directory(b, 9)) == 0;
       },
       "data directories", false},
  };
  return breaks;
}

class BrokenForWindows : public testing::TestWithParam<std::tuple<Base, LoaderBreak>> {};

TEST_P(BrokenForWindows, NamesTheRule) {
  const auto& [base, damage] = GetParam();
  LOAD_OR_SKIP(base, sound_bytes);
  ASSERT_TRUE(loader_breaches(base.name, sound_bytes).empty());
  Bytes bytes = sound_bytes;
  ASSERT_TRUE(damage.apply(bytes)) << base.name << " has nothing of that kind";
  const auto breaches = loader_breaches(base.name, bytes);
  std::string found;
  for (const auto& breach : breaches)
    found += (breach.refused ? "refused " : "open ") + breach.text() + "\n";
  const LoaderBreak& expected = damage;
  const bool named = std::any_of(breaches.begin(), breaches.end(), [&](const auto& breach) {
    return breach.rule == expected.rule && breach.refused == expected.refused;
  });
  EXPECT_TRUE(named) << "expected " << (damage.refused ? "a refusal" : "an open question") << " by "
                     << damage.rule << ", got:\n"
                     << found;
  // A refusal comes first, so that it is what check and info lead with.
  ASSERT_FALSE(breaches.empty());
  EXPECT_EQ(breaches.front().refused, damage.refused) << found;
}

// Each break with each base that has what it breaks, as for the damages.
std::vector<std::tuple<Base, LoaderBreak>> applicable_breaks(const std::vector<Base>& bases) {
  std::vector<std::tuple<Base, LoaderBreak>> pairs;
  for (const Base& base : bases) {
    const bool missing = !base.path.empty() && !std::filesystem::exists(base.path);
    const Bytes sound = missing ? Bytes() : base.bytes();
    for (const LoaderBreak& damage : loader_breaks()) {
      Bytes bytes = sound;
      if (missing || damage.apply(bytes)) pairs.emplace_back(base, damage);
    }
  }
  return pairs;
}

std::string break_name(const testing::TestParamInfo<std::tuple<Base, LoaderBreak>>& info) {
  return std::get<0>(info.param).name + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Pe, BrokenForWindows, testing::ValuesIn(applicable_breaks(pe_bases())),
                         break_name);

// Every shipped DLL of both compilers keeps every rule, with or without a
// relocation section (LLD writes none when nothing needs one).
std::vector<Base> shipped_dlls() {
  std::vector<Base> bases = {{"synthetic_without_relocations", [] { return make_pe().bytes; }, ""}};
  for (const auto* list : {&own_libraries(), &other_system_libraries()}) {
    for (const LibraryFile& library : *list) {
      if (library.path.ends_with(".dll")) bases.push_back(library_base(library));
    }
  }
  return bases;
}

class KeepsWindowsRules : public testing::TestWithParam<Base> {};

TEST_P(KeepsWindowsRules, WithNothingToReport) {
  LOAD_OR_SKIP(GetParam(), bytes);
  std::string found;
  for (const auto& breach : loader_breaches(GetParam().name, bytes)) found += breach.text() + "\n";
  EXPECT_EQ(found, "");
}

INSTANTIATE_TEST_SUITE_P(Shipped, KeepsWindowsRules, testing::ValuesIn(shipped_dlls()),
                         [](const testing::TestParamInfo<Base>& base) { return base.param.name; });

std::vector<Base> every_base() {
  std::vector<Base> bases = pe_bases();
  for (const Base& base : elf_bases()) bases.push_back(base);
  return bases;
}

class Mangled : public testing::TestWithParam<Base> {};

// The Windows loader's rules on a PE file: breaches, or an error naming the file.
void expect_clean_rules(const std::string& name, const Bytes& bytes, const std::string& context) {
  if (bytes.size() < 2 || bytes[0] != 'M' || bytes[1] != 'Z') return;
  try {
    loader_breaches(name, bytes);
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()).rfind(name + ": ", 0), 0u)
        << context << ": " << error.what();
  } catch (const std::exception& error) {
    ADD_FAILURE() << context << ": not a std::runtime_error: " << error.what();
  }
}

// A file that ends early: at every length, an error, or (when only bytes
// nothing reads are gone) the whole file's facts.
TEST_P(Mangled, CutAtEveryLength) {
  LOAD_OR_SKIP(GetParam(), whole);
  const std::string name = "cut " + GetParam().name;
  const Outcome sound = read_bytes(name, whole);
  ASSERT_TRUE(sound.info) << sound.error;
  const std::string facts = describe(*sound.info);
  for (std::size_t length = 0; length < whole.size() && !HasFailure(); ++length) {
    const Bytes bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
    const Outcome outcome = read_bytes(name, bytes);
    const std::string context = "cut at " + std::to_string(length);
    expect_clean(outcome, name, context);
    if (outcome.info) {
      EXPECT_EQ(describe(*outcome.info), facts) << context;
    }
  }
}

// Every byte in turn set to 0x00 and to 0xFF: whatever the reader makes of
// it, it is facts or a clean error.
TEST_P(Mangled, EveryByteOverwritten) {
  LOAD_OR_SKIP(GetParam(), whole);
  const std::string name = "overwritten " + GetParam().name;
  Bytes bytes = whole;
  for (std::size_t at = 0; at < bytes.size() && !HasFailure(); ++at) {
    for (const std::uint8_t value : {std::uint8_t{0x00}, std::uint8_t{0xFF}}) {
      bytes[at] = value;
      expect_clean(read_bytes(name, bytes), name, "byte " + std::to_string(at));
      expect_clean_rules(name, bytes, "byte " + std::to_string(at));
    }
    bytes[at] = whole[at];
  }
}

INSTANTIATE_TEST_SUITE_P(EveryBase, Mangled, testing::ValuesIn(every_base()),
                         [](const testing::TestParamInfo<Base>& base) { return base.param.name; });

}  // namespace
}  // namespace reader_tests
