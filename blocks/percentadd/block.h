// percentadd: the base E1 increased by the percentage E0.
#pragma once

#include "block_definition.h"

struct Block : block::StandardPins<2> {
  static constexpr char description[] = "Value increased by a percentage: A = E1 * (E0 / 100 + 1)";
  static constexpr const char* input_roles[] = {"the percentage", "the value"};

  static constexpr auto formula(auto e) {
    auto q = e[0] / 100.0L;
    auto r = q + 1.0L;
    return e[1] * r;
  }

  // Worked examples: the results the definition of the block fixes, checked
  // with exact rational arithmetic.
  static constexpr block::Example examples[] = {
      {"50 80", "4005F000000000000000", "exactly 120"},
      {"0 7.5", "4001F000000000000000", "E0 = 0 gives E1"},
      {"0 1.1", "3FFF8CCCCCCCCCCCCCCD", "E0 = 0 gives E1 bit for bit"},
      {"-250 10", "C002F000000000000000", "exactly -15: below -100 the sign turns"},
      {"-150 10", "C001A000000000000000", "exactly -5"},
      {"70 3", "4001A333333333333334", "one unit in the last place above the nearest 5.1"},
      {"-100 5", "00000000000000000000", "+0 for a positive E1"},
      {"-100 -5", "80000000000000000000", "-0 for a negative E1"},
      {"inf 0", "FFFFC000000000000000", "inf x 0: the default NaN"},
      {"nan 1", "7FFFC000000000000000", "a quiet NaN passes"},
  };
};
