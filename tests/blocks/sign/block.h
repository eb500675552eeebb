// A fixture block of the sign function, by two choices: a zero and a NaN
// pass as they are.
#pragma once

#include "block_definition.h"

struct Block : block::StandardPins<1> {
  static constexpr char description[] = "Sign: A = 1 for E0 > 0, -1 for E0 < 0, else E0";

  static constexpr auto formula(auto e) {
    auto not_positive = block::choose(e[0] < 0.0L, -1.0L, e[0]);
    return block::choose(e[0] > 0.0L, 1.0L, not_positive);
  }

  static constexpr block::Example examples[] = {
      {"7", "3FFF8000000000000000", "1"},           {"-3", "BFFF8000000000000000", "-1"},
      {"0", "00000000000000000000", "+0 as it is"}, {"-0", "80000000000000000000", "-0 as it is"},
      {"-inf", "BFFF8000000000000000", "-1"},
  };
};
