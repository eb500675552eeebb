// A fixture block of a limiter: the input held between two bounds.
#pragma once

#include "block_definition.h"

struct Block : block::Pins<block::PinList<"U", "Lo", "Hi">, block::PinList<"Y">> {
  static constexpr char description[] = "Limiter: Y = min(max(U, Lo), Hi)";

  static constexpr auto formula(auto e) { return block::minimum(block::maximum(e[0], e[1]), e[2]); }

  static constexpr block::Example examples[] = {
      {"5 0 3", "4000C000000000000000", "above Hi: 3"},
      {"-1 0 3", "00000000000000000000", "below Lo: +0"},
      {"2 0 3", "40008000000000000000", "between: 2"},
      {"-0 0 3", "00000000000000000000", "max(-0, +0) is +0"},
      {"nan 0 3", "7FFFC000000000000000", "a quiet NaN passes"},
  };
};
