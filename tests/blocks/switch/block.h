// A fixture block of a switch: the first input where the control is at
// least zero, else the third.
#pragma once

#include "block_definition.h"

struct Block : block::StandardPins<3> {
  static constexpr char description[] = "Switch: A = E0 where E1 >= 0, else E2";

  static constexpr auto formula(auto e) { return block::choose(e[1] >= 0.0L, e[0], e[2]); }

  static constexpr block::Example examples[] = {
      {"2 1 3", "40008000000000000000", "E1 >= 0: E0"},
      {"2 -1 3", "4000C000000000000000", "E1 < 0: E2"},
      {"2 -0 3", "40008000000000000000", "-0 >= 0: E0"},
      {"2 nan 3", "4000C000000000000000", "a NaN control: E2"},
  };
};
