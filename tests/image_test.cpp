// Each DLL as the Windows loader maps it, read through windows.h's image
// structures: exactly the seven exports under their ordinals, the export
// table named after the block, no imports, no writable section.
#include <windows.h>

#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "readers/byte_source.h"
#include "readers/pe_loader_rules.h"
#include "test_support.h"

namespace tests {
namespace {

class LoadedImage {
 public:
  explicit LoadedImage(const std::string& path)
      : module_(LoadLibraryExA(path.c_str(), nullptr, 0)) {}
  ~LoadedImage() {
    if (module_ != nullptr) FreeLibrary(module_);
  }
  LoadedImage(const LoadedImage&) = delete;
  LoadedImage& operator=(const LoadedImage&) = delete;

  bool loaded() const { return module_ != nullptr; }
  const std::uint8_t* base() const { return reinterpret_cast<const std::uint8_t*>(module_); }
  const IMAGE_NT_HEADERS32& headers() const {
    const auto& dos = *reinterpret_cast<const IMAGE_DOS_HEADER*>(base());
    return *reinterpret_cast<const IMAGE_NT_HEADERS32*>(base() + dos.e_lfanew);
  }
  const IMAGE_DATA_DIRECTORY& directory(int entry) const {
    return headers().OptionalHeader.DataDirectory[entry];
  }
  template <typename T>
  const T* at(DWORD rva) const {
    return reinterpret_cast<const T*>(base() + rva);
  }

 private:
  HMODULE module_;
};

class Image : public testing::TestWithParam<std::string> {};

TEST_P(Image, ExportsExactlyTheSevenUnderTheirOrdinals) {
  const LoadedImage image(block_file(GetParam()));
  ASSERT_TRUE(image.loaded());
  const IMAGE_DATA_DIRECTORY& exports = image.directory(IMAGE_DIRECTORY_ENTRY_EXPORT);
  ASSERT_NE(exports.Size, 0u);
  const auto& table = *image.at<IMAGE_EXPORT_DIRECTORY>(exports.VirtualAddress);
  // Windows compares module names without case; Free Pascal writes the
  // library's name in capitals.
  std::string library_name = image.at<char>(table.Name);
  for (char& c : library_name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(library_name, GetParam() + ".dll");
  // The ordinal base is the linker's choice (GNU ld writes 1, LLD 0 with an
  // unused slot 0): what counts is that exactly the seven slots are in use.
  const DWORD* functions = image.at<DWORD>(table.AddressOfFunctions);
  std::size_t used_slots = 0;
  for (DWORD slot = 0; slot < table.NumberOfFunctions; ++slot) {
    if (functions[slot] != 0) {
      ++used_slots;
      EXPECT_GE(table.Base + slot, 1u);
      EXPECT_LE(table.Base + slot, std::size(block::kExports));
    }
  }
  EXPECT_EQ(used_slots, std::size(block::kExports));
  ASSERT_EQ(table.NumberOfNames, std::size(block::kExports));
  const DWORD* names = image.at<DWORD>(table.AddressOfNames);
  const WORD* ordinals = image.at<WORD>(table.AddressOfNameOrdinals);
  std::set<std::string> seen;
  for (DWORD i = 0; i < table.NumberOfNames; ++i) {
    const std::string name = image.at<char>(names[i]);
    const unsigned ordinal = ordinals[i] + table.Base;
    bool listed = false;
    for (const block::ExportedFunction& entry : block::kExports) {
      if (name == entry.name) {
        listed = true;
        EXPECT_EQ(ordinal, entry.ordinal) << name;
      }
    }
    EXPECT_TRUE(listed) << "extra export " << name;
    seen.insert(name);
  }
  EXPECT_EQ(seen.size(), std::size(block::kExports));
}

// What a binary analyzer asks of a 32-bit DLL, read from the mapped headers.
TEST_P(Image, IsHardened) {
  const LoadedImage image(block_file(GetParam()));
  ASSERT_TRUE(image.loaded());
  const WORD characteristics = image.headers().OptionalHeader.DllCharacteristics;
  EXPECT_NE(characteristics & IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE, 0) << "no ASLR";
  EXPECT_NE(characteristics & IMAGE_DLLCHARACTERISTICS_NX_COMPAT, 0) << "no DEP";
  EXPECT_NE(characteristics & IMAGE_DLLCHARACTERISTICS_NO_SEH, 0) << "NO_SEH not set";
  // Relocatable: not marked as stripped, and every absolute address has its
  // relocation. A DLL with nothing to fix up may have no relocation table
  // (LLD writes none); the loader rules then read its code for addresses.
  EXPECT_EQ(image.headers().FileHeader.Characteristics & IMAGE_FILE_RELOCS_STRIPPED, 0);
  const host::readers::FileBytes file(block_file(GetParam()));
  for (const host::readers::LoaderRuleBreach& breach :
       host::readers::windows_loader_breaches(file)) {
    EXPECT_NE(breach.rule, "base relocations") << breach.detail;
  }
  const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(&image.headers());
  for (WORD i = 0; i < image.headers().FileHeader.NumberOfSections; ++i, ++section) {
    const DWORD writable_and_executable = IMAGE_SCN_MEM_WRITE | IMAGE_SCN_MEM_EXECUTE;
    EXPECT_NE(section->Characteristics & writable_and_executable, writable_and_executable);
  }
}

// The version resource, read back the way a file's properties page reads it.
TEST_P(Image, CarriesItsVersionResource) {
  const std::string path = block_file(GetParam());
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
  ASSERT_NE(size, 0u) << "no version resource";
  std::vector<char> data(size);
  ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, data.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(fixed->dwFileVersionMS,
            static_cast<DWORD>(BLOCKS_VERSION_MAJOR << 16 | BLOCKS_VERSION_MINOR));
  EXPECT_EQ(fixed->dwFileVersionLS, static_cast<DWORD>(BLOCKS_VERSION_PATCH << 16));
  EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
  const auto text = [&](const char* name) {
    char* value = nullptr;
    UINT chars = 0;
    const std::string query = std::string("\\StringFileInfo\\040904B0\\") + name;
    if (!VerQueryValueA(data.data(), query.c_str(), reinterpret_cast<void**>(&value), &chars)) {
      return std::string("(missing)");
    }
    return std::string(value);
  };
  EXPECT_EQ(text("FileVersion"), BLOCKS_VERSION);
  EXPECT_EQ(text("ProductVersion"), BLOCKS_VERSION);
  EXPECT_EQ(text("OriginalFilename"), GetParam() + ".dll");
  EXPECT_EQ(text("InternalName"), GetParam());
  EXPECT_EQ(text("FileDescription"), known_block(GetParam()).description);
}

TEST_P(Image, ImportsNothingAndHasNoWritableSection) {
  const LoadedImage image(block_file(GetParam()));
  ASSERT_TRUE(image.loaded());
  EXPECT_EQ(image.headers().FileHeader.Machine, IMAGE_FILE_MACHINE_I386);
  EXPECT_NE(image.headers().FileHeader.Characteristics & IMAGE_FILE_DLL, 0);
  EXPECT_EQ(image.directory(IMAGE_DIRECTORY_ENTRY_IMPORT).Size, 0u);
  EXPECT_EQ(image.directory(IMAGE_DIRECTORY_ENTRY_IAT).Size, 0u);
  EXPECT_EQ(image.directory(IMAGE_DIRECTORY_ENTRY_TLS).Size, 0u) << "no TLS callbacks at load";
  const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(&image.headers());
  for (WORD i = 0; i < image.headers().FileHeader.NumberOfSections; ++i, ++section) {
    const std::string name(reinterpret_cast<const char*>(section->Name),
                           strnlen(reinterpret_cast<const char*>(section->Name), 8));
    EXPECT_EQ(section->Characteristics & IMAGE_SCN_MEM_WRITE, 0u) << name << " is writable";
  }
}

INSTANTIATE_TEST_SUITE_P(EveryBlock, Image, testing::ValuesIn(block_names()), block_test_name);

}  // namespace
}  // namespace tests
