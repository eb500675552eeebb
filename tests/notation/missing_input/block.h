// Not a block: the formula reads an input the block does not have.
#pragma once
#include "block_definition.h"
struct Block : block::StandardPins<2> {
  static constexpr char description[] = "A = E0 * E2";
  static constexpr auto formula(auto e) { return e[0] * e[2]; }
};
