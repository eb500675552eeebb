#include "file_identity.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <fstream>

#include "native_path.h"

namespace host {

std::string file_identity(const std::string& path) {
  std::ifstream file(native_path(path), std::ios::binary);
  if (!file) return "unreadable";
  // FNV-1a, 64 bits: telling versions apart, not resisting someone who
  // makes two files collide on purpose.
  std::uint64_t hash = 0xCBF29CE484222325ull;
  std::uint64_t size = 0;
  char buffer[65536];
  while (file.read(buffer, sizeof buffer) || file.gcount() > 0) {
    const auto got = static_cast<std::size_t>(file.gcount());
    for (std::size_t i = 0; i < got; ++i) {
      hash = (hash ^ static_cast<unsigned char>(buffer[i])) * 0x100000001B3ull;
    }
    size += got;
  }
  if (file.bad()) return "unreadable";
  char text[64];
  std::snprintf(text, sizeof text, "%" PRIu64 " bytes, FNV-1a 0x%016" PRIX64, size, hash);
  return text;
}

}  // namespace host
