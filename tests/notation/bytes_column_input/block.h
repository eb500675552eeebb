// Not a block: an input named like the column of the output's bytes that
// calc --bytes adds.
#pragma once
#include "block_definition.h"
struct Block : block::Pins<block::PinList<"E0", "A bytes">, block::PinList<"A">> {
  static constexpr std::size_t longest_pin_name = 7;
  static constexpr char description[] = "A = E0 * A bytes";
  static constexpr auto formula(auto e) { return e[0] * e[1]; }
};
