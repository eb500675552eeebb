// Not a block: the library's clamp, which the notation writes as
// block::minimum(block::maximum(x, low), high).
#pragma once
#include "block_definition.h"
struct Block : block::StandardPins<3> {
  static constexpr char description[] = "A = E0 between E1 and E2";
  static constexpr auto formula(auto e) { return std::clamp(e[0], e[1], e[2]); }
};
