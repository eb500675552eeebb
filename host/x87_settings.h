// The twelve x87 settings the blocks are checked under: every precision
// control with every rounding control, all exceptions masked.
#pragma once

#include <array>
#include <cstdint>

#include "fpu.h"

namespace host {

struct X87Setting {
  Precision precision;
  Rounding rounding;
  int bits;
  const char* rounding_name;

  std::uint16_t control_word() const { return host::control_word(precision, rounding); }
};

inline constexpr std::array<X87Setting, 12> kX87Settings = {{
    {Precision::bits24, Rounding::nearest, 24, "nearest"},
    {Precision::bits24, Rounding::down, 24, "down"},
    {Precision::bits24, Rounding::up, 24, "up"},
    {Precision::bits24, Rounding::zero, 24, "zero"},
    {Precision::bits53, Rounding::nearest, 53, "nearest"},
    {Precision::bits53, Rounding::down, 53, "down"},
    {Precision::bits53, Rounding::up, 53, "up"},
    {Precision::bits53, Rounding::zero, 53, "zero"},
    {Precision::bits64, Rounding::nearest, 64, "nearest"},
    {Precision::bits64, Rounding::down, 64, "down"},
    {Precision::bits64, Rounding::up, 64, "up"},
    {Precision::bits64, Rounding::zero, 64, "zero"},
}};

// The setting of that precision and rounding control.
constexpr const X87Setting& x87_setting(Precision precision, Rounding rounding) {
  for (const X87Setting& setting : kX87Settings) {
    if (setting.precision == precision && setting.rounding == rounding) return setting;
  }
  return kX87Settings[0];  // unreachable: every pair is in the table
}

}  // namespace host
