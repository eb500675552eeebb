// Not a block: eleven standard inputs, whose last name E10 needs 3 characters.
#pragma once
#include "block_definition.h"
struct Block : block::StandardPins<11> {
  static constexpr char description[] = "A = E0 * E10";
  static constexpr auto formula(auto e) { return e[0] * e[10]; }
};
