// Not a block: a constant whose ten bytes are a NaN.
#pragma once
#include "block_definition.h"
struct Block : block::StandardPins<1> {
  static constexpr char description[] = "A = E0 * NaN";
  static constexpr auto formula(auto e) {
    return e[0] * block::constant({0, 0, 0, 0, 0, 0, 0, 0xC0, 0xFF, 0x7F});
  }
};
