// Not a block: a step whose result goes nowhere.
#pragma once
#include "block_definition.h"
struct Block : block::StandardPins<2> {
  static constexpr char description[] = "A = E0 * E1";
  static constexpr auto formula(auto e) {
    auto unused = e[0] / 100.0L;
    (void)unused;
    return e[0] * e[1];
  }
};
