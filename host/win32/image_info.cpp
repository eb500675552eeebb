// The file's facts (host/readers/) and where the loader mapped them: every
// RVA is relative to the module's base.
#include "image_info.h"

#include <cstdint>

#include "readers/library_reader.h"

namespace host {

ImageInfo read_image_info(const LoadedModule& module) {
  ImageInfo info = readers::read_library(module.file());
  const auto base = reinterpret_cast<std::uintptr_t>(module.native_handle());
  info.image_begin = base;
  info.image_end = base + info.image_size;
  for (ExportEntry& entry : info.exports) entry.address = base + entry.rva;
  return info;
}

}  // namespace host
