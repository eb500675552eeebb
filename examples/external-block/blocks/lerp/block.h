// lerp: the value a fraction E2 of the way from E0 to E1. Written in Free
// Pascal (block.pas); this definition is what the Pascal library is checked
// against, and the build makes the same block from it in C++ to compare.
#pragma once

#include "block_definition.h"

struct Block : block::StandardPins<3> {
  static constexpr char description[] = "Linear interpolation: A = E0 + (E1 - E0) * E2";

  static constexpr auto formula(auto e) {
    auto d = e[1] - e[0];
    auto p = d * e[2];
    return e[0] + p;
  }

  // Worked examples: the results the steps fix, with exact arithmetic (every
  // finite value here is exact in binary, so no step rounds).
  static constexpr block::Example examples[] = {
      {"2 4 0.5", "4000C000000000000000", "exactly 3: halfway"},
      {"1 2 3", "40018000000000000000", "exactly 4: beyond E1, three times the way"},
      {"0 10 0.25", "4000A000000000000000", "exactly 2.5"},
      {"3 1 0.25", "4000A000000000000000", "exactly 2.5: towards a smaller E1"},
      {"-1 1 0.5", "00000000000000000000", "+0: -1 + 1"},
      {"5 5 7", "4001A000000000000000", "exactly 5: no way to go"},
      {"inf inf 0.5", "FFFFC000000000000000", "the default NaN: inf - inf is invalid"},
      {"1 inf 0", "FFFFC000000000000000", "the default NaN: inf * 0 is invalid"},
      {"1e4932 -1e4932 1", "FFFF8000000000000000",
       "-inf: the difference overflows, and 1e4932 + -inf is -inf"},
  };
};
