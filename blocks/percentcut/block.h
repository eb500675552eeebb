// percentcut: the base E1 reduced by the percentage E0.
#pragma once

#include "block_definition.h"

struct Block : block::StandardPins<2> {
  static constexpr char description[] = "Value reduced by a percentage: A = E1 * (1 - E0 / 100)";
  static constexpr const char* input_roles[] = {"the percentage", "the value"};

  static constexpr auto formula(auto e) {
    auto q = e[0] / 100.0L;
    auto r = 1.0L - q;
    return e[1] * r;
  }

  // Worked examples: the results the definition of the block fixes, checked
  // with exact rational arithmetic.
  static constexpr block::Example examples[] = {
      {"25 80", "4004F000000000000000", "exactly 60"},
      {"0 7.5", "4001F000000000000000", "E0 = 0 gives E1"},
      {"0 1.1", "3FFF8CCCCCCCCCCCCCCD", "E0 = 0 gives E1 bit for bit"},
      {"150 10", "C001A000000000000000", "exactly -5: above 100 the sign turns"},
      {"70 3", "3FFEE666666666666667", "one unit in the last place above the nearest 0.9"},
      {"100 5", "00000000000000000000", "+0 for a positive E1"},
      {"100 -5", "80000000000000000000", "-0 for a negative E1"},
      {"inf 3", "FFFF8000000000000000", "-inf: 1 - inf"},
      {"nan 1", "7FFFC000000000000000", "a quiet NaN passes"},
  };
};
