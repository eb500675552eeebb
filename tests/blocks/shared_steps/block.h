// A fixture block: three inputs and three outputs with names of its own, a
// step that two later steps share, and an output that is a constant. Built
// for the tests only, never shipped.
#pragma once

#include "block_definition.h"

struct Block : block::Pins<block::PinList<"X", "Y", "Z">, block::PinList<"S", "D", "H">> {
  static constexpr char description[] =
      "Shared steps: S = (X + Y) * Z, D = (X + Y) - Z / X, H = 0.5";

  static constexpr auto formula(auto e) {
    auto t = e[0] + e[1];
    auto s = t * e[2];
    auto u = e[2] / e[0];
    auto d = t - u;
    return block::outputs(s, d, 0.5L);
  }

  static constexpr block::Example examples[] = {
      {"1 2 3", "40029000000000000000 00000000000000000000 3FFE8000000000000000",
       "exact: S = 3 * 3 = 9, D = 3 - 3 = 0, H = 0.5"},
      {"2 2 4", "40038000000000000000 40008000000000000000 3FFE8000000000000000",
       "exact: S = 4 * 4 = 16, D = 4 - 2 = 2, H = 0.5"},
  };
};
