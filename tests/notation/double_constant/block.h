// Not a block: a double constant, which would be rounded to 53 bits first.
#pragma once
#include "block_definition.h"
struct Block : block::StandardPins<1> {
  static constexpr char description[] = "A = E0 * 0.999 as a double";
  static constexpr auto formula(auto e) { return e[0] * 0.999; }
};
