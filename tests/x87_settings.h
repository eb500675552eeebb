// The twelve x87 settings the blocks are checked under: every precision
// control with every rounding control, all exceptions masked.
#pragma once

#include <array>
#include <cstdint>

#include "fpu.h"

namespace tests {

struct X87Setting {
  host::Precision precision;
  host::Rounding rounding;
  int bits;
  const char* rounding_name;

  std::uint16_t control_word() const { return host::control_word(precision, rounding); }
};

inline constexpr std::array<X87Setting, 12> kX87Settings = {{
    {host::Precision::bits24, host::Rounding::nearest, 24, "nearest"},
    {host::Precision::bits24, host::Rounding::down, 24, "down"},
    {host::Precision::bits24, host::Rounding::up, 24, "up"},
    {host::Precision::bits24, host::Rounding::zero, 24, "zero"},
    {host::Precision::bits53, host::Rounding::nearest, 53, "nearest"},
    {host::Precision::bits53, host::Rounding::down, 53, "down"},
    {host::Precision::bits53, host::Rounding::up, 53, "up"},
    {host::Precision::bits53, host::Rounding::zero, 53, "zero"},
    {host::Precision::bits64, host::Rounding::nearest, 64, "nearest"},
    {host::Precision::bits64, host::Rounding::down, 64, "down"},
    {host::Precision::bits64, host::Rounding::up, 64, "up"},
    {host::Precision::bits64, host::Rounding::zero, 64, "zero"},
}};

}  // namespace tests
