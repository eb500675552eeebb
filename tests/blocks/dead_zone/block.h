// A fixture block of a dead zone: zero within a half-width W of zero,
// shifted by W outside it.
#pragma once

#include "block_definition.h"

struct Block : block::Pins<block::PinList<"U", "W">, block::PinList<"Y">> {
  static constexpr char description[] = "Dead zone: Y = U - min(max(U, -W), W)";

  static constexpr auto formula(auto e) {
    auto low = -e[1];
    auto held = block::minimum(block::maximum(e[0], low), e[1]);
    return e[0] - held;
  }

  static constexpr block::Example examples[] = {
      {"5 2", "4000C000000000000000", "exactly 3"},
      {"-5 2", "C000C000000000000000", "exactly -3"},
      {"1 2", "00000000000000000000", "within the zone: 1 - 1 = +0"},
  };
};
