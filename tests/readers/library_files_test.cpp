// The block libraries as built, read as files: what they say must be what
// the system's loader makes of them, what the contract lists and what the
// build put in. Each build also reads the other system's libraries.
#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <string>

#include "block_contract.h"
#include "loader.h"
#include "reader_test_support.h"

namespace reader_tests {
namespace {

std::string test_name(const testing::TestParamInfo<LibraryFile>& info) {
  const std::filesystem::path path(info.param.path);
  std::string name = path.parent_path().filename().string() + "_" + info.param.block;
  std::replace_if(
      name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); },
      '_');
  return name;
}

bool inside_executable_section(const host::ImageInfo& info, std::uint64_t rva) {
  return std::any_of(info.sections.begin(), info.sections.end(), [&](const host::MappedSection& s) {
    return s.executable && rva >= s.address && rva - s.address < s.size;
  });
}

// Where the system's loader put the library: exports minus this are the
// file's RVAs or symbol values.
std::uintptr_t load_base(const host::LoadedModule& module, const void* any_export) {
#if defined(_WIN32)
  static_cast<void>(any_export);
  return reinterpret_cast<std::uintptr_t>(module.native_handle());
#else
  static_cast<void>(module);
  Dl_info found{};
  if (dladdr(any_export, &found) == 0) return 0;
  return reinterpret_cast<std::uintptr_t>(found.dli_fbase);
#endif
}

// The contract's seven exports, in ordinal order, and nothing else.
void expect_the_seven(const host::ImageInfo& info, bool ordinals) {
  ASSERT_EQ(info.exports.size(), std::size(block::kExports));
  for (std::size_t i = 0; i < std::size(block::kExports); ++i) {
    EXPECT_EQ(info.exports[i].name, block::kExports[i].name);
    EXPECT_EQ(info.exports[i].ordinal, ordinals ? block::kExports[i].ordinal : 0u);
    EXPECT_FALSE(info.exports[i].forwarder) << info.exports[i].name;
    EXPECT_TRUE(inside_executable_section(info, info.exports[i].rva))
        << info.exports[i].name << " at 0x" << std::hex << info.exports[i].rva;
  }
}

// What the README promises of every block library of either system.
void expect_shipped_facts(const host::ImageInfo& info, const LibraryFile& library) {
  EXPECT_EQ(info.export_table_name, file_name(library.path));
  EXPECT_TRUE(info.imports.empty()) << describe(info);
  for (const host::MappedSection& section : info.sections) {
    EXPECT_FALSE(section.writable) << section.name;
  }
  if (info.format == "PE32") {
    expect_the_seven(info, true);
    EXPECT_EQ(info.file_version, BLOCKS_VERSION);
    EXPECT_EQ(info.file_description, library.description);
    // DYNAMIC_BASE, NX_COMPAT, NO_SEH.
    EXPECT_EQ(info.dll_characteristics & 0x0540, 0x0540) << std::hex << info.dll_characteristics;
  } else {
    EXPECT_EQ(info.format, "ELF64");
    expect_the_seven(info, false);
    EXPECT_FALSE(info.executable_stack);
    EXPECT_TRUE(info.full_relro);
    EXPECT_FALSE(info.text_relocations);
  }
}

class OwnLibrary : public testing::TestWithParam<LibraryFile> {};

TEST_P(OwnLibrary, ExportsWhereTheLoaderFindsThem) {
  const host::ImageInfo info = host::read_library_file(GetParam().path);
  const host::LoadedModule module(GetParam().path);
  ASSERT_EQ(info.exports.size(), std::size(block::kExports));
  const std::uintptr_t base = load_base(module, module.find_by_name(block::kExports[0].name));
  ASSERT_NE(base, 0u);
  for (const host::ExportEntry& entry : info.exports) {
    const auto address = reinterpret_cast<std::uintptr_t>(module.find_by_name(entry.name.c_str()));
    ASSERT_NE(address, 0u) << entry.name;
    EXPECT_EQ(entry.rva, address - base) << entry.name;
    if (host::LoadedModule::kHasOrdinals) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(module.find_by_ordinal(entry.ordinal)), address)
          << entry.name << " by ordinal " << entry.ordinal;
    }
  }
}

TEST_P(OwnLibrary, FactsTheBuildPutIn) {
  const host::ImageInfo info = host::read_library_file(GetParam().path);
  expect_shipped_facts(info, GetParam());
#if defined(_WIN32)
  // The headers as the Windows loader mapped them.
  const host::LoadedModule module(GetParam().path);
  const auto* base = static_cast<const std::uint8_t*>(module.native_handle());
  const auto& dos = *reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto& nt = *reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos.e_lfanew);
  EXPECT_EQ(info.dll_characteristics, nt.OptionalHeader.DllCharacteristics);
  EXPECT_EQ(info.image_size, nt.OptionalHeader.SizeOfImage);
  ASSERT_EQ(info.sections.size(), nt.FileHeader.NumberOfSections);
  const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(&nt);
  for (const host::MappedSection& read : info.sections) {
    const char* name = reinterpret_cast<const char*>(section->Name);
    EXPECT_EQ(read.name, std::string(name, strnlen(name, 8)));
    EXPECT_EQ(read.address, section->VirtualAddress) << read.name;
    EXPECT_EQ(read.size, section->Misc.VirtualSize) << read.name;
    EXPECT_EQ(read.writable, (section->Characteristics & IMAGE_SCN_MEM_WRITE) != 0) << read.name;
    EXPECT_EQ(read.executable, (section->Characteristics & IMAGE_SCN_MEM_EXECUTE) != 0)
        << read.name;
    ++section;
  }
#endif
}

// The loaded module adds where it is, and changes no fact of the file.
TEST_P(OwnLibrary, LoadedImageAddsWhereItWasMapped) {
  const host::ImageInfo file = host::read_library_file(GetParam().path);
  const host::LoadedModule module(GetParam().path);
  host::ImageInfo image = host::read_image_info(module);
  ASSERT_EQ(image.exports.size(), file.exports.size());
  for (const host::ExportEntry& entry : image.exports) {
    const auto address = reinterpret_cast<std::uintptr_t>(module.find_by_name(entry.name.c_str()));
    EXPECT_EQ(entry.address, address) << entry.name;
    EXPECT_GE(entry.address, image.image_begin) << entry.name;
    EXPECT_LT(entry.address, image.image_end) << entry.name;
  }
  if (host::LoadedModule::kHasOrdinals) {
    EXPECT_EQ(image.image_begin, reinterpret_cast<std::uintptr_t>(module.native_handle()));
  }
  EXPECT_EQ(image.image_end - image.image_begin, file.image_size);
  image.image_begin = image.image_end = 0;
  for (host::ExportEntry& entry : image.exports) entry.address = 0;
  EXPECT_EQ(describe(image), describe(file));
}

INSTANTIATE_TEST_SUITE_P(EveryBlock, OwnLibrary, testing::ValuesIn(own_libraries()), test_name);

class OtherSystemLibrary : public testing::TestWithParam<LibraryFile> {};

TEST_P(OtherSystemLibrary, ReadAsData) {
  if (!std::filesystem::exists(GetParam().path)) {
    GTEST_SKIP() << GetParam().path << " is not there: that system's build has not filled dist/";
  }
  expect_shipped_facts(host::read_library_file(GetParam().path), GetParam());
}

INSTANTIATE_TEST_SUITE_P(EveryShippedBlock, OtherSystemLibrary,
                         testing::ValuesIn(other_system_libraries()), test_name);

}  // namespace
}  // namespace reader_tests
