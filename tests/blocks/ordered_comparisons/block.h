// A fixture block of two ordered comparisons, each chosen between 1 and 0
// (the block sign has < and >, the block switch >=).
#pragma once

#include "block_definition.h"

struct Block : block::Pins<block::PinList<"X", "Y">, block::PinList<"LE", "GT">> {
  static constexpr char description[] = "Ordered comparisons: LE = (X <= Y), GT = (X > Y), 1 or 0";

  static constexpr auto formula(auto e) {
    return block::outputs(block::choose(e[0] <= e[1], 1.0L, 0.0L),
                          block::choose(e[0] > e[1], 1.0L, 0.0L));
  }

  static constexpr block::Example examples[] = {
      {"1 2", "3FFF8000000000000000 00000000000000000000", "1 < 2"},
      {"2 2", "3FFF8000000000000000 00000000000000000000", "equal"},
      {"-0 0", "3FFF8000000000000000 00000000000000000000", "-0 equals +0"},
      {"3 2", "00000000000000000000 3FFF8000000000000000", "3 > 2"},
      {"nan 0", "00000000000000000000 00000000000000000000", "a NaN is unordered"},
  };
};
