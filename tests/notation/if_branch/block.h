// Not a block: a formula that branches, where a choice keeps one of two values.
#pragma once
#include "block_definition.h"
struct Block : block::StandardPins<2> {
  static constexpr char description[] = "A = the larger of E0 and E1";
  static constexpr auto formula(auto e) {
    if (e[0] < e[1]) return e[1] * 1.0L;
    return e[0] * 1.0L;
  }
};
