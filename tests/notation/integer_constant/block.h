// Not a block: an integer constant, which would be converted at run time.
#pragma once
#include "block_definition.h"
struct Block : block::StandardPins<2> {
  static constexpr char description[] = "A = E0 * (E1 / 100) with an integer";
  static constexpr auto formula(auto e) {
    auto q = e[1] / 100;
    return e[0] * q;
  }
};
