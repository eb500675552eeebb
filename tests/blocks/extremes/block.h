// A fixture block of minimum and maximum side by side.
#pragma once

#include "block_definition.h"

struct Block : block::Pins<block::PinList<"X", "Y">, block::PinList<"Mn", "Mx">> {
  static constexpr char description[] = "Extremes: Mn = minimum(X, Y), Mx = maximum(X, Y)";

  static constexpr auto formula(auto e) {
    return block::outputs(block::minimum(e[0], e[1]), block::maximum(e[0], e[1]));
  }

  static constexpr block::Example examples[] = {
      {"2 -3", "C000C000000000000000 40008000000000000000", "-3 and 2"},
      {"0 -0", "80000000000000000000 00000000000000000000", "-0 is below +0"},
      {"-0 0", "80000000000000000000 00000000000000000000", "in either order"},
      {"nan 1", "7FFFC000000000000000 7FFFC000000000000000", "a NaN operand: the NaN"},
      {"-inf 5", "FFFF8000000000000000 4001A000000000000000", "-inf and 5"},
  };
};
