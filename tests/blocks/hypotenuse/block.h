// A fixture block whose square root takes a sum of products.
#pragma once

#include "block_definition.h"

struct Block : block::StandardPins<2> {
  static constexpr char description[] = "Hypotenuse: A = sqrt(E0 * E0 + E1 * E1)";

  static constexpr auto formula(auto e) { return block::sqrt(e[0] * e[0] + e[1] * e[1]); }

  static constexpr block::Example examples[] = {
      {"3 4", "4001A000000000000000", "exactly 5"},
      {"-5 12", "4002D000000000000000", "exactly 13"},
      {"1 1", "3FFFB504F333F9DE6484", "sqrt(2) rounded to nearest"},
      {"0 -0", "00000000000000000000", "+0: the sum of two +0 squares"},
  };
};
