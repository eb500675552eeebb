// Not a block: an input named like the column of errors that calc adds.
#pragma once
#include "block_definition.h"
struct Block : block::Pins<block::PinList<"X", "error">, block::PinList<"A">> {
  static constexpr std::size_t longest_pin_name = 5;
  static constexpr char description[] = "A = X - error";
  static constexpr auto formula(auto e) { return e[0] - e[1]; }
};
