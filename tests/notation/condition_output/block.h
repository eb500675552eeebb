// Not a block: a comparison returned as an output.
#pragma once
#include "block_definition.h"
struct Block : block::StandardPins<2> {
  static constexpr char description[] = "A = E0 < E1";
  static constexpr auto formula(auto e) { return e[0] < e[1]; }
};
