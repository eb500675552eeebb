// Not a block: the library's hypot, which the notation writes as
// block::sqrt(a * a + b * b).
#pragma once
#include "block_definition.h"
struct Block : block::StandardPins<2> {
  static constexpr char description[] = "A = hypot(E0, E1)";
  static constexpr auto formula(auto e) { return std::hypot(e[0], e[1]); }
};
