// The twelve x87 settings the blocks are checked under: every precision
// control with every rounding control, all exceptions masked.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "fpu.h"

namespace host {

struct X87Setting {
  Precision precision;
  Rounding rounding;
  int bits;                   // of the significand
  const char* rounding_name;  // "nearest", "down", "up", "zero"

  constexpr X87Setting(Precision p, Rounding r)
      : precision(p),
        rounding(r),
        bits(x87::precision_bits(p)),
        rounding_name(x87::rounding_name(r)) {}

  std::uint16_t control_word() const { return host::control_word(precision, rounding); }
};

inline constexpr std::array<X87Setting, 12> kX87Settings = {{
    {Precision::bits24, Rounding::nearest},
    {Precision::bits24, Rounding::down},
    {Precision::bits24, Rounding::up},
    {Precision::bits24, Rounding::zero},
    {Precision::bits53, Rounding::nearest},
    {Precision::bits53, Rounding::down},
    {Precision::bits53, Rounding::up},
    {Precision::bits53, Rounding::zero},
    {Precision::bits64, Rounding::nearest},
    {Precision::bits64, Rounding::down},
    {Precision::bits64, Rounding::up},
    {Precision::bits64, Rounding::zero},
}};

// "64-bit precision, rounding up": what a control word's precision and
// rounding control set, as the reports say it.
inline std::string precision_and_rounding(std::uint16_t control) {
  const int bits = x87::precision_bits(control);
  return (bits == 0 ? std::string("reserved") : std::to_string(bits) + "-bit") +
         " precision, rounding " + x87::rounding_name(control);
}

// The setting of that precision and rounding control.
constexpr const X87Setting& x87_setting(Precision precision, Rounding rounding) {
  for (const X87Setting& setting : kX87Settings) {
    if (setting.precision == precision && setting.rounding == rounding) return setting;
  }
  return kX87Settings[0];  // unreachable: every pair is in the table
}

}  // namespace host
