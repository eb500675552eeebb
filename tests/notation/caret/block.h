// Not a block: ^ as a power.
#pragma once
#include "block_definition.h"
struct Block : block::StandardPins<1> {
  static constexpr char description[] = "A = E0 squared";
  static constexpr auto formula(auto e) { return e[0] ^ 2.0L; }
};
