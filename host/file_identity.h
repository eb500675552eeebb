// What tells one version of a file from another: its size and a hash of
// its bytes. Taken when a check starts, before and after the library is
// loaded, and at the end, always through the one open file that is read
// and loaded, so that a report never mixes two files unnoticed.
#pragma once

#include <string>

#include "readers/byte_source.h"

namespace host {

// "3584 bytes, FNV-1a 0x..." of what the open file holds now, or
// "unreadable" when it cannot be read.
std::string file_identity(const readers::FileBytes& file);

}  // namespace host
