// A library file read by its format, whichever system this host runs on: the
// magic says which reader takes it.
#pragma once

#include <cstdint>

#include "byte_source.h"
#include "image_info.h"

namespace host::readers {

enum class FileKind {
  pe,      // "MZ" and a PE header
  ms_dos,  // "MZ" without one
  elf,
  other,
};

struct FileIdentity {
  FileKind kind = FileKind::other;
  std::uint16_t machine = 0;  // the COFF or ELF header's
  bool library = false;       // a DLL, an ELF shared object
};

// What the magic and the first header fields say the file is. Throws only
// when the file ends inside the headers that tell.
FileIdentity identify(const ByteSource& file);

// The file's facts by its format. ELF exports come in the contract's
// ordinal order, others after them, as ELF has no ordinals of its own.
ImageInfo read_library(const ByteSource& file);

}  // namespace host::readers
