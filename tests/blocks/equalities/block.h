// A fixture block of the two equalities, each chosen between 1 and 0: an
// unordered pair is the second conditional move's case.
#pragma once

#include "block_definition.h"

struct Block : block::Pins<block::PinList<"X", "Y">, block::PinList<"EQ", "NE">> {
  static constexpr char description[] = "Equalities: EQ = (X == Y), NE = (X != Y), 1 or 0";

  static constexpr auto formula(auto e) {
    return block::outputs(block::choose(e[0] == e[1], 1.0L, 0.0L),
                          block::choose(e[0] != e[1], 1.0L, 0.0L));
  }

  static constexpr block::Example examples[] = {
      {"2 2", "3FFF8000000000000000 00000000000000000000", "equal"},
      {"-0 0", "3FFF8000000000000000 00000000000000000000", "-0 equals +0"},
      {"1 2", "00000000000000000000 3FFF8000000000000000", "not equal"},
      {"nan nan", "00000000000000000000 3FFF8000000000000000",
       "a NaN equals nothing, itself neither"},
  };
};
