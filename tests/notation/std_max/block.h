// Not a block: the library's max of an input and a constant, which the
// notation spells block::maximum.
#pragma once
#include "block_definition.h"
struct Block : block::StandardPins<1> {
  static constexpr char description[] = "A = max(E0, 0)";
  static constexpr auto formula(auto e) { return std::max(e[0], 0.0L); }
};
