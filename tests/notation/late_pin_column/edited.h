// A block that builds, and its author's edit (edited.h), which the next
// build must refuse: the output renamed like the input.
#pragma once
#include "block_definition.h"
struct Block : block::Pins<block::PinList<"X">, block::PinList<"X">> {
  static constexpr char description[] = "Double: X = X * 2";
  static constexpr auto formula(auto e) { return e[0] * 2.0L; }
};
