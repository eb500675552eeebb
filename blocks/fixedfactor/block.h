// fixedfactor: the input scaled by the fixed factor 0.999.
#pragma once

#include "block_definition.h"

struct Block : block::StandardPins<1> {
  static constexpr char description[] = "Fixed factor: A = E0 * 0.999, the input scaled by 0.999";
  static constexpr const char* input_roles[] = {"the value to scale"};

  // 0.999L is the extended value nearest to the decimal 0.999, not the
  // double nearest to it widened.
  static constexpr auto formula(auto e) { return e[0] * 0.999L; }
  // Worked examples: the results the definition of the block fixes, checked
  // with exact rational arithmetic.
  static constexpr block::Example examples[] = {
      {"500", "4007F9C0000000000000", "exactly 499.5"},
      {"-500", "C007F9C0000000000000", "exactly -499.5"},
      {"250", "4006F9C0000000000000", "exactly 249.75"},
      {"100", "4005C7CCCCCCCCCCCCCC",
       "one unit in the last place below the nearest 99.9: c is rounded, then the product"},
      {"1", "3FFEFFBE76C8B4395810", "c itself, the extended value nearest to 0.999"},
      {"0", "00000000000000000000", "+0"},
      {"-0", "80000000000000000000", "-0"},
      {"inf", "7FFF8000000000000000", "+inf unchanged"},
      {"-inf", "FFFF8000000000000000", "-inf unchanged"},
      {"nan", "7FFFC000000000000000", "a quiet NaN passes"},
      {"0x7FFFC000000000004321", "7FFFC000000000004321", "a quiet NaN passes with its payload"},
      {"1.18973149535723176502e+4932", "7FFEFFBE76C8B439580F",
       "the largest finite value stays finite: c < 1"},
  };
};
