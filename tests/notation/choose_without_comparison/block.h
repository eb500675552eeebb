// Not a block: a choice on a value, where it takes a comparison.
#pragma once
#include "block_definition.h"
struct Block : block::StandardPins<2> {
  static constexpr char description[] = "A = E1 where E0, else -E1";
  static constexpr auto formula(auto e) { return block::choose(e[0], e[1], -e[1]); }
};
