// The synthetic libraries, read from files: every fact they were written
// with, including what the shipped blocks never have.
#include <string>
#include <tuple>
#include <vector>

#include "reader_test_support.h"
#include "synthetic_files.h"

namespace reader_tests {
namespace {

using ExportFacts = std::tuple<std::string, unsigned, std::uint64_t, bool, std::string>;
using SectionFacts = std::tuple<std::string, bool, bool, std::uint64_t, std::uint64_t>;

std::vector<ExportFacts> export_facts(const host::ImageInfo& info) {
  std::vector<ExportFacts> facts;
  for (const host::ExportEntry& entry : info.exports) {
    facts.emplace_back(entry.name, entry.ordinal, entry.rva, entry.forwarder, entry.forwarded_to);
  }
  return facts;
}

std::vector<SectionFacts> section_facts(const host::ImageInfo& info) {
  std::vector<SectionFacts> facts;
  for (const host::MappedSection& section : info.sections) {
    facts.emplace_back(section.name, section.writable, section.executable, section.address,
                       section.size);
  }
  return facts;
}

TEST(SyntheticPe, EveryFactAsWritten) {
  const SyntheticPe pe = make_pe();
  const ScratchFile file(pe.bytes);
  const host::ImageInfo info = host::read_library_file(file.path());
  EXPECT_EQ(info.format, "PE32");
  EXPECT_EQ(info.export_table_name, kPeExportTableName);
  // By slot: an alias gives a second entry, the unused slot none.
  const std::vector<ExportFacts> exports = {
      {"Alpha", 1, 0x1000, false, ""},
      {"Gamma", 1, 0x1000, false, ""},
      {"Beta", 2, 0x1010, false, ""},
      {"", 4, 0x1020, false, ""},
      {"Forwarded", 5, pe.forwarder_rva, true, kPeForwardedTo},
  };
  EXPECT_EQ(export_facts(info), exports);
  EXPECT_EQ(info.imports,
            (std::vector<std::string>{"KERNEL32.dll!ExitProcess", "KERNEL32.dll!#17", "EMPTY.dll",
                                      "LATER.dll (delay-loaded)", "OLDER.dll (delay-loaded)"}));
  EXPECT_EQ(info.needed_libraries, (std::vector<std::string>{"KERNEL32.dll", "EMPTY.dll"}));
  EXPECT_EQ(info.delay_loaded_libraries,
            (std::vector<std::string>(std::begin(kPeDelayLoaded), std::end(kPeDelayLoaded))));
  const std::vector<SectionFacts> sections = {
      {".text", false, true, 0x1000, 0x30},
      {".rdata", false, false, 0x2000, 0x400},
      {".rsrc", false, false, 0x3000, 0x400},
      {".data", true, false, 0x4000, 0x200},
  };
  EXPECT_EQ(section_facts(info), sections);
  EXPECT_EQ(info.file_version, kPeFileVersion);
  EXPECT_EQ(info.file_description, kPeFileDescription);
  EXPECT_EQ(info.dll_characteristics, kPeDllCharacteristics);
  EXPECT_EQ(info.image_size, kPeImageSize);
  // Nothing loaded, nothing of ELF.
  EXPECT_EQ(info.image_begin, 0u);
  EXPECT_EQ(info.image_end, 0u);
  for (const host::ExportEntry& entry : info.exports) EXPECT_EQ(entry.address, 0u);
  EXPECT_FALSE(info.executable_stack || info.full_relro || info.text_relocations);
}

// Without a table for U.S. English and Unicode, the first table speaks.
TEST(SyntheticPe, VersionFromTheFirstTableWithoutAnEnglishOne) {
  SyntheticPe pe = make_pe();
  const std::u16string english = u"040904B0";
  std::vector<std::uint8_t> key;
  for (char16_t c : english) {
    key.push_back(static_cast<std::uint8_t>(c));
    key.push_back(0);
  }
  const auto found = std::search(pe.bytes.begin(), pe.bytes.end(), key.begin(), key.end());
  ASSERT_NE(found, pe.bytes.end());
  found[6] = '1';  // 041104B0
  const Outcome outcome = read_bytes("fixture.dll", pe.bytes);
  ASSERT_TRUE(outcome.info) << outcome.error << outcome.unexpected;
  EXPECT_EQ(outcome.info->file_version, "9.9.9");
  EXPECT_EQ(outcome.info->file_description, "falsch");
}

// What a file without a directory lacks, and nothing else.
TEST(SyntheticPe, AbsentDirectoriesGiveNothingOfTheirOwn) {
  const SyntheticPe pe = make_pe();
  const Outcome complete = read_bytes("fixture.dll", pe.bytes);
  ASSERT_TRUE(complete.info) << complete.error;
  const std::size_t directories = 0x58 + 96;
  for (const int directory : {0, 1, 2, 13}) {
    std::vector<std::uint8_t> bytes = pe.bytes;
    put32(bytes, directories + 8 * directory + 4, 0);
    const Outcome outcome = read_bytes("fixture.dll", bytes);
    ASSERT_TRUE(outcome.info) << outcome.error;
    host::ImageInfo expected = *complete.info;
    if (directory == 0) {
      expected.export_table_name.clear();
      expected.exports.clear();
    }
    if (directory == 1) {  // the delay-loaded are listed apart
      expected.imports = {"LATER.dll (delay-loaded)", "OLDER.dll (delay-loaded)"};
      expected.needed_libraries.clear();
    }
    if (directory == 2) expected.file_version = expected.file_description = "";
    if (directory == 13) {
      expected.imports.resize(3);
      expected.delay_loaded_libraries.clear();
    }
    EXPECT_EQ(describe(*outcome.info), describe(expected)) << "directory " << directory;
  }
}

struct ElfCase {
  const char* name;
  ElfOptions options;
  bool executable_stack;
  bool full_relro;
  bool text_relocations;
  bool data_writable;
};

void PrintTo(const ElfCase& elf_case, std::ostream* out) { *out << elf_case.name; }

class SyntheticElfFacts : public testing::TestWithParam<ElfCase> {};

TEST_P(SyntheticElfFacts, EveryFactAsWritten) {
  const ElfCase& expected = GetParam();
  const SyntheticElf elf = make_elf(expected.options);
  const ScratchFile file(elf.bytes);
  const host::ImageInfo info = host::read_library_file(file.path());
  EXPECT_EQ(info.format, "ELF64");
  EXPECT_EQ(info.export_table_name, kElfSoname);
  // Defined global and weak functions and objects, default or protected;
  // no ordinals in ELF.
  const std::vector<ExportFacts> exports = {
      {"Alpha", 0, 0x1000, false, ""},
      {"Beta", 0, 0x2100, false, ""},
      {"Protected", 0, 0x1030, false, ""},
  };
  EXPECT_EQ(export_facts(info), exports);
  EXPECT_EQ(info.imports, (std::vector<std::string>{"puts", "libc.so.6", "libm.so.6"}));
  const std::vector<SectionFacts> sections = {
      {"LOAD segment 0", false, false, 0x0, 0x800},
      {"LOAD segment 1", false, true, 0x1000, 0x100},
      {"LOAD segment 2", expected.data_writable, false, 0x2000, 0x200},
  };
  EXPECT_EQ(section_facts(info), sections);
  EXPECT_EQ(info.image_size, kElfImageSize);
  EXPECT_EQ(info.executable_stack, expected.executable_stack);
  EXPECT_EQ(info.full_relro, expected.full_relro);
  EXPECT_EQ(info.text_relocations, expected.text_relocations);
  EXPECT_EQ(info.file_version, "");
  EXPECT_EQ(info.dll_characteristics, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Variants, SyntheticElfFacts,
    testing::Values(
        ElfCase{"SysvHash", {}, false, true, false, false},
        ElfCase{"GnuHash", {.count = SymbolCount::gnu_hash}, false, true, false, false},
        ElfCase{"BothHashTables", {.count = SymbolCount::both_hashes}, false, true, false, false},
        ElfCase{"CountFromSectionHeaders",
                {.count = SymbolCount::section_headers},
                false,
                true,
                false,
                false},
        ElfCase{"ExecutableStack", {.executable_stack = true}, true, true, false, false},
        ElfCase{"NoStackSegment", {.stack_segment = false}, true, true, false, false},
        ElfCase{"LazyBinding", {.bind_now = false}, false, false, false, false},
        ElfCase{"NoRelro", {.relro = false}, false, false, false, true},
        ElfCase{"TextRelocations", {.text_relocations = true}, false, true, true, false}),
    [](const testing::TestParamInfo<ElfCase>& variant) { return std::string(variant.param.name); });

}  // namespace
}  // namespace reader_tests
