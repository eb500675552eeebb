// The x87 vocabulary, defined once for the notation, the host, the checks
// and the command line: the control word's fields and their names, the
// exceptions with their masks and names, and the ten bytes of an extended
// value. Freestanding, as the blocks are built.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace x87 {

// ---------------------------------------------------------------------------
// The control word

enum class Precision : std::uint16_t { bits24 = 0x0000, bits53 = 0x0200, bits64 = 0x0300 };
enum class Rounding : std::uint16_t { nearest = 0x0000, down = 0x0400, up = 0x0800, zero = 0x0C00 };

constexpr std::uint16_t kPrecisionField = 0x0300;  // 0x0100 is reserved
constexpr std::uint16_t kRoundingField = 0x0C00;
constexpr std::uint16_t kReservedBit6 = 0x0040;  // reads back as set whatever was written

// An exception: its mask bit in the control word (its flag in the status
// word), the word the command line takes for it and how reports name it.
struct ExceptionFacts {
  std::uint16_t mask;
  const char* name;         // "invalid", as in --unmask invalid
  const char* description;  // "invalid operation raised"
};
inline constexpr ExceptionFacts kExceptions[] = {
    {0x01, "invalid", "invalid operation"}, {0x02, "denormal", "denormal operand"},
    {0x04, "zero", "division by zero"},     {0x08, "overflow", "overflow"},
    {0x10, "underflow", "underflow"},       {0x20, "inexact", "inexact result"},
};
constexpr std::uint16_t kInvalidMask = kExceptions[0].mask;
constexpr std::uint16_t kDenormalMask = kExceptions[1].mask;
constexpr std::uint16_t kZeroDivideMask = kExceptions[2].mask;
constexpr std::uint16_t kOverflowMask = kExceptions[3].mask;
constexpr std::uint16_t kUnderflowMask = kExceptions[4].mask;
constexpr std::uint16_t kInexactMask = kExceptions[5].mask;
constexpr std::uint16_t kAllExceptionsMasked = 0x003F;
// What trapped in a call that an unmasked x87 exception ended: one of the
// six above, in their order, the stack check, or one the handler could not
// tell apart.
enum class Exception : std::uint8_t {
  none,
  invalid,
  denormal,
  zero_divide,
  overflow,
  underflow,
  inexact,
  stack_check,
  unknown,
};
static_assert(static_cast<std::size_t>(Exception::inexact) -
                      static_cast<std::size_t>(Exception::invalid) ==
                  std::size(kExceptions) - 1,
              "Exception lists the six exceptions of the control word in their order");
constexpr Exception exception_at(std::size_t index) {
  return static_cast<Exception>(static_cast<std::size_t>(Exception::invalid) + index);
}
// One of the six: its mask and names.
constexpr const ExceptionFacts& facts_of(Exception exception) {
  return kExceptions[static_cast<std::size_t>(exception) -
                     static_cast<std::size_t>(Exception::invalid)];
}
// How people name it: "invalid operation", "overflow", ...
constexpr const char* description_of(Exception exception) {
  switch (exception) {
    case Exception::none:
      return "no exception";
    case Exception::invalid:
    case Exception::denormal:
    case Exception::zero_divide:
    case Exception::overflow:
    case Exception::underflow:
    case Exception::inexact:
      return facts_of(exception).description;
    case Exception::stack_check:
      return "x87 stack fault";
    case Exception::unknown:
      break;
  }
  return "floating-point exception";
}

// The other name of inexact on the command line: the precision exception.
constexpr const char* kInexactOtherName = "precision";

// The status word's error summary: an unmasked exception is pending.
constexpr std::uint16_t kErrorSummaryFlag = 0x0080;

constexpr std::uint16_t control_word(Precision precision, Rounding rounding,
                                     std::uint16_t masks = kAllExceptionsMasked) {
  return static_cast<std::uint16_t>(static_cast<std::uint16_t>(precision) |
                                    static_cast<std::uint16_t>(rounding) | masks | kReservedBit6);
}

// Significand bits of each precision control, 0 for the reserved one.
constexpr int precision_bits(std::uint16_t control) {
  constexpr int bits[] = {24, 0, 53, 64};
  return bits[(control & kPrecisionField) >> 8];
}
constexpr int precision_bits(Precision precision) {
  return precision_bits(static_cast<std::uint16_t>(precision));
}

// "nearest", "down", "up", "zero": as the command line takes them and the
// reports say them.
inline constexpr const char* kRoundingNames[] = {"nearest", "down", "up", "zero"};
constexpr const char* rounding_name(std::uint16_t control) {
  return kRoundingNames[(control & kRoundingField) >> 10];
}
constexpr const char* rounding_name(Rounding rounding) {
  return rounding_name(static_cast<std::uint16_t>(rounding));
}
constexpr Rounding rounding_of(std::uint16_t control) {
  return static_cast<Rounding>(control & kRoundingField);
}

// ---------------------------------------------------------------------------
// Extended values as the ten bytes that cross the interface: the 64-bit
// significand with its explicit integer bit in bytes 0..7, then the sign
// and the 15-bit biased exponent in 8..9, little-endian.

constexpr std::size_t kExtendedSize = 10;
using ExtendedBytes = std::array<std::uint8_t, kExtendedSize>;

constexpr std::uint16_t kSignBit = 0x8000;        // of the sign and exponent
constexpr std::uint16_t kExponentField = 0x7FFF;  // all ones: infinities and NaNs
constexpr std::uint16_t kExponentBias = 0x3FFF;
constexpr std::uint64_t kIntegerBit = 1ull << 63;

constexpr ExtendedBytes make_extended(bool negative, std::uint16_t exponent,
                                      std::uint64_t significand) {
  ExtendedBytes bytes{};
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(significand >> (8 * i));
  const auto top =
      static_cast<std::uint16_t>((negative ? kSignBit : 0) | (exponent & kExponentField));
  bytes[8] = static_cast<std::uint8_t>(top);
  bytes[9] = static_cast<std::uint8_t>(top >> 8);
  return bytes;
}

constexpr std::uint64_t significand_of(const ExtendedBytes& bytes) {
  std::uint64_t significand = 0;
  for (int i = 7; i >= 0; --i) significand = significand << 8 | bytes[i];
  return significand;
}

constexpr std::uint16_t sign_exponent_of(const ExtendedBytes& bytes) {
  return static_cast<std::uint16_t>(bytes[9] << 8 | bytes[8]);
}

}  // namespace x87
