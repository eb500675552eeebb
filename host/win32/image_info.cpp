// The loaded image read through windows.h's image structures.
#include <windows.h>

#include <cstring>
#include <stdexcept>
#include <vector>

#include "image_info.h"

namespace host {
namespace {

// A string of the version resource, as a file's properties page reads it;
// empty when there is none.
std::string version_string(const std::vector<char>& resource, const char* name) {
  char* value = nullptr;
  UINT length = 0;
  const std::string query = std::string("\\StringFileInfo\\040904B0\\") + name;
  if (resource.empty() ||
      !VerQueryValueA(resource.data(), query.c_str(), reinterpret_cast<void**>(&value), &length)) {
    return "";
  }
  return std::string(value);
}

}  // namespace

ImageInfo read_image_info(const LoadedModule& module) {
  const auto* base = static_cast<const std::uint8_t*>(module.native_handle());
  const auto& dos = *reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto& nt = *reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos.e_lfanew);
  if (nt.Signature != IMAGE_NT_SIGNATURE ||
      nt.OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
    throw std::runtime_error(module.path() + ": not a PE32 image");
  }
  const auto directory = [&](int entry) -> const IMAGE_DATA_DIRECTORY& {
    return nt.OptionalHeader.DataDirectory[entry];
  };
  const auto text_at = [&](DWORD rva) {
    return std::string(reinterpret_cast<const char*>(base + rva));
  };

  ImageInfo info;
  info.format = "PE32";
  info.image_begin = reinterpret_cast<std::uintptr_t>(base);
  info.image_end = info.image_begin + nt.OptionalHeader.SizeOfImage;

  if (const IMAGE_DATA_DIRECTORY& exports = directory(IMAGE_DIRECTORY_ENTRY_EXPORT);
      exports.Size != 0) {
    const auto& table =
        *reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + exports.VirtualAddress);
    info.export_table_name = text_at(table.Name);
    const auto* functions = reinterpret_cast<const DWORD*>(base + table.AddressOfFunctions);
    const auto* names = reinterpret_cast<const DWORD*>(base + table.AddressOfNames);
    const auto* name_ordinals = reinterpret_cast<const WORD*>(base + table.AddressOfNameOrdinals);
    for (DWORD slot = 0; slot < table.NumberOfFunctions; ++slot) {
      if (functions[slot] == 0) continue;  // an unused ordinal
      ExportEntry entry;
      entry.ordinal = table.Base + slot;
      entry.address = info.image_begin + functions[slot];
      for (DWORD i = 0; i < table.NumberOfNames; ++i) {
        if (name_ordinals[i] == slot) entry.name = text_at(names[i]);
      }
      info.exports.push_back(entry);
    }
  }

  if (const IMAGE_DATA_DIRECTORY& imports = directory(IMAGE_DIRECTORY_ENTRY_IMPORT);
      imports.Size != 0) {
    for (const auto* descriptor =
             reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         descriptor->Name != 0; ++descriptor) {
      const std::string library = text_at(descriptor->Name);
      const DWORD thunks = descriptor->OriginalFirstThunk != 0 ? descriptor->OriginalFirstThunk
                                                               : descriptor->FirstThunk;
      bool any = false;
      for (const auto* thunk = reinterpret_cast<const IMAGE_THUNK_DATA32*>(base + thunks);
           thunk->u1.AddressOfData != 0; ++thunk) {
        any = true;
        if (IMAGE_SNAP_BY_ORDINAL32(thunk->u1.Ordinal)) {
          info.imports.push_back(library + "!#" +
                                 std::to_string(IMAGE_ORDINAL32(thunk->u1.Ordinal)));
        } else {
          const auto& by_name =
              *reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + thunk->u1.AddressOfData);
          info.imports.push_back(library + "!" + reinterpret_cast<const char*>(by_name.Name));
        }
      }
      if (!any) info.imports.push_back(library);
    }
  }

  DWORD ignored = 0;
  std::vector<char> resource(GetFileVersionInfoSizeA(module.path().c_str(), &ignored));
  if (!resource.empty() &&
      !GetFileVersionInfoA(module.path().c_str(), 0, static_cast<DWORD>(resource.size()),
                           resource.data())) {
    resource.clear();
  }
  info.file_version = version_string(resource, "FileVersion");
  info.file_description = version_string(resource, "FileDescription");

  const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(&nt);
  for (WORD i = 0; i < nt.FileHeader.NumberOfSections; ++i, ++section) {
    const char* name = reinterpret_cast<const char*>(section->Name);
    info.sections.push_back({std::string(name, strnlen(name, IMAGE_SIZEOF_SHORT_NAME)),
                             (section->Characteristics & IMAGE_SCN_MEM_WRITE) != 0,
                             (section->Characteristics & IMAGE_SCN_MEM_EXECUTE) != 0});
  }
  return info;
}

}  // namespace host
