// A fixture block of one square root, rounded once under the caller's
// precision and rounding.
#pragma once

#include "block_definition.h"

struct Block : block::StandardPins<1> {
  static constexpr char description[] = "Square root: A = sqrt(E0)";

  static constexpr auto formula(auto e) { return block::sqrt(e[0]); }

  static constexpr block::Example examples[] = {
      {"16", "40018000000000000000", "exactly 4"},
      {"2", "3FFFB504F333F9DE6484", "sqrt(2) rounded to nearest: the next bits are 0101..."},
      {"-0", "80000000000000000000", "-0 gives -0"},
      {"-1", "FFFFC000000000000000", "a negative value: invalid, the default NaN"},
      {"inf", "7FFF8000000000000000", "+inf"},
  };
};
