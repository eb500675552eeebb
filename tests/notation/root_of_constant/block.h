// Not a block: the square root of a constant, which is a constant.
#pragma once
#include "block_definition.h"
struct Block : block::StandardPins<1> {
  static constexpr char description[] = "A = E0 * sqrt(2)";
  static constexpr auto formula(auto e) { return e[0] * block::sqrt(2.0L); }
};
