// fixedfactor: the input scaled by the fixed factor 0.999.
#pragma once

#include "block_definition.h"

struct Block : block::StandardPins<1> {
  // The extended value nearest to the decimal 0.999, not the double nearest
  // to it widened: the compiler rounds the literal straight to 64 bits.
  static constexpr block::Extended factor = 0.999L;

  static block::Extended formula(block::Inputs e) { return e[0] * factor; }
};
