// Not a block: an exponential, which no exact reference fixes.
#pragma once
#include "block_definition.h"
struct Block : block::StandardPins<1> {
  static constexpr char description[] = "A = exp(E0)";
  static constexpr auto formula(auto e) { return std::exp(e[0]); }
};
