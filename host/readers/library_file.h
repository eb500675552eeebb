// What a file is, read from its headers before the system loader sees it, so
// that a library this host cannot load is refused with a reason a person
// understands (the loaders' own messages rarely say which file or why).
#pragma once

#include <string>

#include "byte_source.h"

namespace host {

// Throws std::runtime_error naming `path` and the reason when it is missing,
// unreadable, no regular file (a directory, a pipe, a device), not a shared
// library, or a library for another system or processor than this host's.
void require_loadable_library(const std::string& path);
// The same for a file already open, named by its name.
void require_loadable_library(const readers::ByteSource& file);

}  // namespace host
