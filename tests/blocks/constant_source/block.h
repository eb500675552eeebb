// A fixture block without inputs and without steps: its output is a
// constant. Built for the tests only, never shipped.
#pragma once

#include "block_definition.h"

struct Block : block::Pins<block::PinList<>, block::PinList<"A">> {
  static constexpr char description[] = "Constant source: A = 1.5";

  static constexpr auto formula(auto) { return 1.5L; }

  static constexpr block::Example examples[] = {
      {"", "3FFFC000000000000000", "1.5 exactly"},
  };
};
