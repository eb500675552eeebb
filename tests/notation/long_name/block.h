// Not a block: a 4-character pin name under the default limit of 2.
#pragma once
#include "block_definition.h"
struct Block : block::Pins<block::PinList<"E0", "Rate">, block::PinList<"A">> {
  static constexpr char description[] = "A = E0 * Rate";
  static constexpr auto formula(auto e) { return e[0] * e[1]; }
};
