#include "file_identity.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <vector>

namespace host {

std::string file_identity(const readers::FileBytes& file) {
  // FNV-1a, 64 bits: telling versions apart, not resisting someone who
  // makes two files collide on purpose.
  std::uint64_t hash = 0xCBF29CE484222325ull;
  std::uint64_t size = 0;
  std::vector<std::uint8_t> buffer(65536);
  try {
    while (const std::size_t got = file.read_now(size, buffer)) {
      for (std::size_t i = 0; i < got; ++i) hash = (hash ^ buffer[i]) * 0x100000001B3ull;
      size += got;
    }
  } catch (const std::runtime_error&) {
    return "unreadable";
  }
  char text[64];
  std::snprintf(text, sizeof text, "%" PRIu64 " bytes, FNV-1a 0x%016" PRIX64, size, hash);
  return text;
}

}  // namespace host
