// Not a block: an output named like the column of the control word that
// calc --bytes adds.
#pragma once
#include "block_definition.h"
struct Block : block::Pins<block::PinList<"E0">, block::PinList<"A", "control word">> {
  static constexpr std::size_t longest_pin_name = 12;
  static constexpr char description[] = "A = E0 * 2, control word = E0 * 3";
  static constexpr auto formula(auto e) { return block::outputs(e[0] * 2.0L, e[0] * 3.0L); }
};
