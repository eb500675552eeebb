// midpoint: the value halfway between E0 and E1.
#pragma once

#include "block_definition.h"

struct Block : block::StandardPins<2> {
  static constexpr char description[] = "Midpoint of two values: A = (E0 + E1) / 2";

  static constexpr auto formula(auto e) {
    auto s = e[0] + e[1];
    return s / 2.0L;
  }

  // Worked examples: the results the definition of the block fixes, checked
  // with exact rational arithmetic.
  static constexpr block::Example examples[] = {
      {"2 4", "4000C000000000000000", "exactly 3"},
      {"1 2", "3FFFC000000000000000", "exactly 1.5"},
      {"-7 7", "00000000000000000000", "+0: opposite values"},
      {"-0 -0", "80000000000000000000", "-0: the sum of two -0 keeps the sign"},
      {"1e4932 1e4932", "7FFF8000000000000000", "inf: the sum overflows before it is halved"},
      {"inf -inf", "FFFFC000000000000000", "the default NaN: inf - inf is invalid"},
      {"nan 1", "7FFFC000000000000000", "a quiet NaN passes"},
  };
};
