// The file's facts (host/readers/) and where the loader mapped them: the load
// bias from the link map moves every segment and symbol value.
#include "image_info.h"

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <stdexcept>

#include "readers/library_reader.h"

namespace host {

ImageInfo read_image_info(const LoadedModule& module) {
  ImageInfo info = readers::read_library(module.file());
  link_map* map = nullptr;
  if (dlinfo(module.native_handle(), RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) {
    throw std::runtime_error(module.path() + ": no link map");
  }
  for (const MappedSection& segment : info.sections) {
    const std::uintptr_t begin = map->l_addr + segment.address;
    if (info.image_begin == 0 || begin < info.image_begin) info.image_begin = begin;
    info.image_end = std::max<std::uintptr_t>(info.image_end, begin + segment.size);
  }
  for (ExportEntry& entry : info.exports) entry.address = map->l_addr + entry.rva;
  return info;
}

}  // namespace host
