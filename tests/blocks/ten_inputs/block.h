// A fixture block with the most standard pins whose names fit in 2
// characters, E0 to E9, summed left to right. Built for the tests only,
// never shipped.
#pragma once

#include "block_definition.h"

struct Block : block::StandardPins<10> {
  static constexpr char description[] = "Ten inputs: A = E0 + E1 + ... + E9, left to right";

  static constexpr auto formula(auto e) {
    return e[0] + e[1] + e[2] + e[3] + e[4] + e[5] + e[6] + e[7] + e[8] + e[9];
  }

  static constexpr block::Example examples[] = {
      {"1 2 3 4 5 6 7 8 9 10", "4004DC00000000000000", "exactly 55"},
  };
};
