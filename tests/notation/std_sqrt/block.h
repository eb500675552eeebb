// Not a block: the library's square root, which the notation spells block::sqrt.
#pragma once
#include "block_definition.h"
struct Block : block::StandardPins<1> {
  static constexpr char description[] = "A = sqrt(E0)";
  static constexpr auto formula(auto e) { return std::sqrt(e[0]); }
};
