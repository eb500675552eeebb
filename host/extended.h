// Extended values as the bytes that cross the interface.
#pragma once

#include <array>
#include <cerrno>
#include <cfloat>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "ascii.h"
#include "x87.h"

namespace host {

// Ten bytes, little-endian: significand in 0..7, sign and exponent in 8..9.
using x87::ExtendedBytes;
using x87::make_extended;
using x87::sign_exponent_of;
using x87::significand_of;

static_assert(__LDBL_MANT_DIG__ == 64, "long double must be the x87 extended format");

inline ExtendedBytes to_bytes(long double value) {
  ExtendedBytes bytes;
  std::memcpy(bytes.data(), &value, bytes.size());  // 10 of sizeof(long double) bytes
  return bytes;
}

inline long double to_long_double(const ExtendedBytes& bytes) {
  long double value = 0;
  std::memcpy(&value, bytes.data(), bytes.size());
  return value;
}

// The encodings the tools and tests name most.
constexpr ExtendedBytes infinity(bool negative) {
  return make_extended(negative, x87::kExponentField, x87::kIntegerBit);
}
constexpr ExtendedBytes largest_finite(bool negative) {
  return make_extended(negative, x87::kExponentField - 1, ~0ull);
}
// What the x87 answers an invalid operation with, exceptions masked.
inline constexpr ExtendedBytes kDefaultNaN =
    make_extended(true, x87::kExponentField, x87::kIntegerBit | x87::kIntegerBit >> 1);

// Slot `pin` of a packed input or output area: bytes 10*pin .. 10*pin+9.
inline void write_slot(std::uint8_t* area, std::size_t pin, const ExtendedBytes& value) {
  std::memcpy(area + value.size() * pin, value.data(), value.size());
}
inline ExtendedBytes read_slot(const std::uint8_t* area, std::size_t pin) {
  ExtendedBytes value;
  std::memcpy(value.data(), area + value.size() * pin, value.size());
  return value;
}

// The 20 hex digits of the value as the x87 writes it, sign and exponent
// first: "3FFF8000000000000000" is 1.
inline void append_hex(std::string& text, const ExtendedBytes& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  char hex[20];
  for (int i = 9; i >= 0; --i) {
    hex[18 - 2 * i] = digits[bytes[i] >> 4];
    hex[19 - 2 * i] = digits[bytes[i] & 0xF];
  }
  text.append(hex, sizeof hex);
}
inline std::string to_hex(const ExtendedBytes& bytes) {
  std::string text;
  append_hex(text, bytes);
  return text;
}

inline std::optional<ExtendedBytes> from_hex(std::string_view text) {
  if (text.size() != 20) return std::nullopt;
  const auto nibble = [](char c) {
    return c >= '0' && c <= '9'   ? c - '0'
           : c >= 'A' && c <= 'F' ? c - 'A' + 10
           : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                  : -1;
  };
  ExtendedBytes bytes{};
  for (int i = 0; i < 10; ++i) {
    const int high = nibble(text[2 * i]), low = nibble(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes[9 - i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return bytes;
}

// A value as written on a command line, in a CSV field or in a block's
// worked example: a decimal number (the nearest extended value, by the C
// library's strtold), inf, -inf, nan, or 0x and the 20 hex digits.
// `out_of_range`, if given, says whether a decimal number lay beyond the
// extended range (taken as an infinity) or below half its smallest denormal
// (taken as zero).
inline std::optional<ExtendedBytes> parse_extended(const std::string& text,
                                                   bool* out_of_range = nullptr) {
  if (out_of_range != nullptr) *out_of_range = false;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    return from_hex(text.substr(2));
  }
  if (text.empty()) return std::nullopt;
  // Only what every C library reads alike: a decimal number, inf, infinity
  // or nan, each with a sign or none. A sign before 0x would make strtold
  // read a hexadecimal float (-0x3FFF8... is no -1 but -3.0e23; stored
  // bytes carry their own sign), white space would hide one, and the C
  // libraries read a NaN's payload in nan(CHARS) each its own way.
  const std::size_t digits = text[0] == '-' || text[0] == '+' ? 1 : 0;
  if (text.size() == digits) return std::nullopt;
  const char first = text[digits];
  if (!(first >= '0' && first <= '9') && first != '.') {
    const std::string word = ascii_lower(text.substr(digits));
    if (word != "inf" && word != "infinity" && word != "nan") return std::nullopt;
  }
  if (text.size() > digits + 1 && first == '0' &&
      (text[digits + 1] == 'x' || text[digits + 1] == 'X')) {
    return std::nullopt;
  }
  char* end = nullptr;
  errno = 0;
  const long double parsed = std::strtold(text.c_str(), &end);
  if (end != text.c_str() + text.size()) return std::nullopt;  // a NUL inside ends no number
  // ERANGE also comes with a denormal result, which is the nearest value.
  if (out_of_range != nullptr) {
    *out_of_range = errno == ERANGE && (parsed == 0 || parsed > LDBL_MAX || parsed < -LDBL_MAX);
  }
  return to_bytes(parsed);
}

}  // namespace host
