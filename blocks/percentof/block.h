// percentof: the percentage E1 of the base E0.
#pragma once

#include "block_definition.h"

struct Block : block::StandardPins<2> {
  static constexpr char description[] = "Percentage of a value: A = E0 * (E1 / 100)";
  static constexpr const char* input_roles[] = {"the value", "the percentage"};

  static constexpr auto formula(auto e) {
    auto q = e[1] / 100.0L;
    return e[0] * q;
  }

  // Worked examples: the results the definition of the block fixes, checked
  // with exact rational arithmetic.
  static constexpr block::Example examples[] = {
      {"200 50", "4005C800000000000000", "exactly 100"},
      {"10 3", "3FFD9999999999999999",
       "one unit in the last place below the nearest 0.3: q = 3/100 is rounded first"},
      {"80 150", "4005F000000000000000", "exactly 120"},
      {"1.1 100", "3FFF8CCCCCCCCCCCCCCD", "E1 = 100 gives E0 bit for bit (q = 1)"},
      {"-1.18973149535723176502e+4932 100", "FFFEFFFFFFFFFFFFFFFF", "E1 = 100 keeps -largest"},
      {"0x00000000000000000001 100", "00000000000000000001",
       "E1 = 100 keeps the smallest denormal"},
      {"-7 0", "80000000000000000000", "-0: the signs multiply"},
      {"-0 50", "80000000000000000000", "-0"},
      {"inf 100", "7FFF8000000000000000", "+inf unchanged"},
      {"inf 0", "FFFFC000000000000000", "inf x 0: the default NaN"},
      {"nan 5", "7FFFC000000000000000", "a quiet NaN passes"},
      {"1.18973149535723176502e+4932 1.18973149535723176502e+4932", "7FFF8000000000000000",
       "near the top: overflow to +inf"},
  };
};
