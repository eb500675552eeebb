// A fixture block of a quantiser: FRNDINT under the caller's rounding
// control, which precision control does not touch.
#pragma once

#include "block_definition.h"

struct Block : block::StandardPins<2> {
  static constexpr char description[] = "Quantiser: A = E1 * round(E0 / E1)";

  static constexpr auto formula(auto e) {
    auto steps = e[0] / e[1];
    auto whole = block::round_to_integer(steps);
    return whole * e[1];
  }

  static constexpr block::Example examples[] = {
      {"7 2", "40028000000000000000", "7 / 2 = 3.5 rounds to even 4: A = 8"},
      {"5 2", "40018000000000000000", "5 / 2 = 2.5 rounds to even 2: A = 4"},
      {"0.7 0.25", "3FFEC000000000000000", "2.8 rounds to 3: A = 0.75"},
      {"-0.1 1", "80000000000000000000", "-0.1 rounds to -0: A = -0"},
  };
};
