// Not a block: a division by the constant zero, whose result does not
// depend on the input.
#pragma once
#include "block_definition.h"
struct Block : block::StandardPins<1> {
  static constexpr char description[] = "A = E0 / 0";
  static constexpr auto formula(auto e) { return e[0] / 0.0L; }
};
