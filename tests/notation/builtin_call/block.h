// Not a block: a compiler builtin applied to a step, whose result is then
// used by no step of the notation (which must not be said as well).
#pragma once
#include "block_definition.h"
struct Block : block::StandardPins<2> {
  static constexpr char description[] = "A = sqrt(E0 + E1)";
  static constexpr auto formula(auto e) { return __builtin_sqrtl(e[0] + e[1]) * 1.0L; }
};
