// A fixture block of one absolute value: FABS clears the sign bit of any
// encoding, raises nothing, and is exact.
#pragma once

#include "block_definition.h"

struct Block : block::StandardPins<1> {
  static constexpr char description[] = "Absolute value: A = |E0|";

  static constexpr auto formula(auto e) { return block::abs(e[0]); }

  static constexpr block::Example examples[] = {
      {"-2.5", "4000A000000000000000", "exactly 2.5"},
      {"3", "4000C000000000000000", "3 as it is"},
      {"-0", "00000000000000000000", "+0"},
      {"-inf", "7FFF8000000000000000", "+inf"},
      {"-nan", "7FFFC000000000000000", "the sign bit of a NaN cleared"},
  };
};
