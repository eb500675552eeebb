// Not a block: the library's absolute value, which the notation spells block::abs.
#pragma once
#include "block_definition.h"
struct Block : block::StandardPins<1> {
  static constexpr char description[] = "A = |E0|";
  static constexpr auto formula(auto e) { return std::abs(e[0]); }
};
