// Not a block: two output pins, one value computed.
#pragma once
#include "block_definition.h"
struct Block : block::Pins<block::PinList<"E0">, block::PinList<"A", "B">> {
  static constexpr char description[] = "A = E0 * 2";
  static constexpr auto formula(auto e) { return e[0] * 2.0L; }
};
