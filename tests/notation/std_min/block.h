// Not a block: the library's min, which the notation spells block::minimum.
#pragma once
#include "block_definition.h"
struct Block : block::StandardPins<2> {
  static constexpr char description[] = "A = min(E0, E1)";
  static constexpr auto formula(auto e) { return std::min(e[0], e[1]); }
};
