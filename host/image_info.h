// What a loaded library's image declares about itself: its exports, the name
// in its export table, what it imports and how its memory is mapped. Read from
// the image the loader mapped on Windows and from the file's ELF headers
// natively.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "loader.h"

namespace host {

struct ExportEntry {
  std::string name;      // empty for an export by ordinal only
  unsigned ordinal = 0;  // 0 where the format has no ordinals
  std::uintptr_t address = 0;
};

struct MappedSection {
  std::string name;
  bool writable = false;
  bool executable = false;
};

struct ImageInfo {
  std::string format;             // "PE32" or "ELF64"
  std::string export_table_name;  // the DLL name of the export table, or the SONAME
  std::vector<ExportEntry> exports;
  std::vector<std::string> imports;  // "library!symbol", or just the library needed
  std::vector<MappedSection> sections;
  // Windows only: the version resource's FileVersion and FileDescription.
  std::string file_version;
  std::string file_description;
  std::uintptr_t image_begin = 0;  // the mapped image: faults inside it are the library's
  std::uintptr_t image_end = 0;
  // ELF only: facts of the dynamic section and program headers.
  bool executable_stack = false;
  bool full_relro = false;
  bool text_relocations = false;
};

// Throws std::runtime_error when the image cannot be read.
ImageInfo read_image_info(const LoadedModule& module);

}  // namespace host
