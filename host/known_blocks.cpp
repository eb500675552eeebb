#include "known_blocks.h"

namespace host {

const KnownBlock* find_known_block(std::string_view name) {
  for (const KnownBlock& block : known_blocks()) {
    if (block.name == name) return &block;
  }
  return nullptr;
}

std::string known_block_names() {
  std::string names;
  for (const KnownBlock& block : known_blocks()) names += (names.empty() ? "" : ", ") + block.name;
  return names;
}

}  // namespace host
