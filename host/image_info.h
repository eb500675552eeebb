// What a library declares about itself: its exports, the name in its export
// table, what it imports and how its memory is mapped. Read from the file as
// data (host/readers/), PE32 and ELF64 alike on either system; a loaded
// module adds where the loader put it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "loader.h"

namespace host {

struct ExportEntry {
  std::string name;            // empty for an export by ordinal only
  unsigned ordinal = 0;        // 0 where the format has no ordinals
  std::uintptr_t address = 0;  // in the loaded module; 0 when read from the file alone
  std::uint64_t rva = 0;       // PE: relative to the image base; ELF: the symbol's value
  // PE: the export names a function of another library ("OTHER.Function"),
  // and its RVA points at that text, inside the export directory.
  bool forwarder = false;
  std::string forwarded_to;
  // ELF: an indirect function (STT_GNU_IFUNC), whose resolver the loader
  // runs to bind it.
  bool indirect = false;
};

struct MappedSection {
  std::string name;
  bool writable = false;
  bool executable = false;
  std::uint64_t address = 0;  // PE: its RVA; ELF: the segment's p_vaddr
  std::uint64_t size = 0;     // in memory
};

struct ImageInfo {
  std::string format;             // "PE32" or "ELF64"
  std::string export_table_name;  // the DLL name of the export table, or the SONAME
  std::vector<ExportEntry> exports;
  // "library!symbol", "library!#ordinal", or just the library needed; ELF
  // also lists each undefined symbol by its name.
  std::vector<std::string> imports;
  // The libraries the loader loads with it, whose start-up code runs first:
  // DT_NEEDED, the DLLs of the import table.
  std::vector<std::string> needed_libraries;
  // PE only: the DLLs of the delay import table, loaded (their DllMain run)
  // at the first call into each, from within the library's own code.
  std::vector<std::string> delay_loaded_libraries;
  // ELF only: DT_RUNPATH or DT_RPATH, where the loader looks for them first.
  std::string library_search_path;
  std::vector<MappedSection> sections;  // PE sections, ELF LOAD segments
  // PE only: the version resource's FileVersion and FileDescription.
  std::string file_version;
  std::string file_description;
  // PE only: DllCharacteristics (DYNAMIC_BASE 0x40, NX_COMPAT 0x100, NO_SEH 0x400, ...).
  std::uint16_t dll_characteristics = 0;
  // PE: SizeOfImage; ELF: from the lowest LOAD segment to the end of the highest.
  std::uint64_t image_size = 0;
  std::uintptr_t image_begin = 0;  // the mapped image: faults inside it are the library's
  std::uintptr_t image_end = 0;
  // ELF only: facts of the dynamic section and program headers.
  bool executable_stack = false;
  bool full_relro = false;
  bool text_relocations = false;
  // PE only: a TLS directory, whose callbacks the loader runs at load.
  bool tls_directory = false;
  // ELF only: what the dynamic loader runs when it loads or unloads the
  // library: DT_INIT and DT_FINI, and how many functions their arrays list.
  bool init_function = false;
  bool fini_function = false;
  // DT_INIT or DT_FINI is the start files' _init or _fini, instruction for
  // instruction, calling nothing but the profiler's hook.
  bool init_from_start_files = false;
  bool fini_from_start_files = false;
  std::uint64_t preinit_array_entries = 0;
  std::uint64_t init_array_entries = 0;
  std::uint64_t fini_array_entries = 0;
  // ELF only: R_X86_64_IRELATIVE relocations, each of which has the loader
  // run a resolver of the library's own as it binds.
  std::uint64_t indirect_relocations = 0;
  // PE only: what the entry point is, read as code.
  enum class EntryPoint {
    none,          // AddressOfEntryPoint 0
    returns_true,  // mov eax, 1; ret 0Ch and nothing else
    free_pascal,   // the start-up of Free Pascal's System unit
    library_own,   // anything else: a DllMain of the library's own
  };
  EntryPoint entry_point = EntryPoint::none;
  std::uint32_t entry_point_rva = 0;
};

// The file's facts, read without loading it: image_begin, image_end and each
// export's address are 0. Throws std::runtime_error naming the file and the
// reason when it is not a PE32 (32-bit x86) or ELF64 (x86-64) library or is
// damaged.
ImageInfo read_library_file(const std::string& path);

// The same for a loaded library, with where it was mapped and each export's
// address. Throws std::runtime_error when the image cannot be read.
ImageInfo read_image_info(const LoadedModule& module);

}  // namespace host
