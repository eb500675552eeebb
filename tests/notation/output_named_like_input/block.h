// Not a block: an output named like an input, whose column calc would add
// beside the input's.
#pragma once
#include "block_definition.h"
struct Block : block::Pins<block::PinList<"X", "Y">, block::PinList<"S", "Y">> {
  static constexpr char description[] = "S = X + Y, Y = X * Y";
  static constexpr auto formula(auto e) { return block::outputs(e[0] + e[1], e[0] * e[1]); }
};
