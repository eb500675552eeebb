// Not a block: a constant whose ten bytes are a pseudo-denormal (exponent 0
// with the integer bit set), which would not come out as the bytes written.
#pragma once
#include "block_definition.h"
struct Block : block::StandardPins<1> {
  static constexpr char description[] = "A = E0 * a pseudo-denormal";
  static constexpr auto formula(auto e) {
    return e[0] * block::constant({0, 0, 0, 0, 0, 0, 0, 0x80, 0, 0});
  }
};
