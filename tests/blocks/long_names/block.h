// A fixture block with pin names longer than the 2 characters hosts may
// rely on, so it declares its limit. Built for the tests only, never shipped.
#pragma once

#include "block_definition.h"

struct Block : block::Pins<block::PinList<"Base", "Percent">, block::PinList<"Share">> {
  static constexpr std::size_t longest_pin_name = 7;
  static constexpr char description[] = "Long names: Share = Base * (Percent / 100)";

  static constexpr auto formula(auto e) {
    auto q = e[1] / 100.0L;
    return e[0] * q;
  }

  static constexpr block::Example examples[] = {
      {"200 50", "4005C800000000000000", "exactly 100"},
  };
};
