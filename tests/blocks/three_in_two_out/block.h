// A fixture block with three inputs and two outputs, each step on the one
// before it, and worked examples on whole numbers, on fractions, on an
// infinity and on a division by zero. Built for the tests only, never
// shipped.
#pragma once

#include "block_definition.h"

struct Block : block::Pins<block::PinList<"E0", "E1", "E2">, block::PinList<"P", "Q">> {
  static constexpr char description[] = "Three in, two out: P = E0 * E1 + E2, Q = (E0 - P) / E1";

  static constexpr auto formula(auto e) {
    auto product = e[0] * e[1];
    auto p = product + e[2];
    auto difference = e[0] - p;
    return block::outputs(p, difference / e[1]);
  }

  static constexpr block::Example examples[] = {
      {"2 3 4", "4002A000000000000000 C000AAAAAAAAAAAAAAAB",
       "P = 10 exactly; Q = -8/3 = -0xAAAAAAAAAAAAAAAA.AAA...p-62, its magnitude rounded up to "
       "...AAAB"},
      {"0.5 0.25 3", "4000C800000000000000 C002A800000000000000",
       "exact: P = 0.125 + 3 = 3.125 = 1.5625 * 2^1, Q = -2.625 / 0.25 = -10.5 = -1.3125 * 2^3"},
      {"inf 2 1", "7FFF8000000000000000 FFFFC000000000000000",
       "P = inf * 2 + 1 = inf; Q = (inf - inf) / 2, the default NaN"},
      {"1 0 2", "40008000000000000000 FFFF8000000000000000",
       "P = 1 * 0 + 2 = 2; Q = -1 / 0 = -inf"},
  };
};
