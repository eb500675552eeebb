// The worked cases of the blocks, as one table of expected bytes under 64-bit
// precision, rounding to nearest and all exceptions masked. Expected values
// are exact figures, or the C library's nearest extended value to a decimal
// and its neighbours.
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>

#include "fpu.h"
#include "test_support.h"

namespace tests {
namespace {

using host::ExtendedBytes;

ExtendedBytes value(long double x) { return host::to_bytes(x); }
// The extended value nearest to a decimal, converted by the C library.
ExtendedBytes nearest(const char* decimal) { return value(std::strtold(decimal, nullptr)); }
ExtendedBytes ulp_below(const ExtendedBytes& x) {
  return value(std::nextafterl(host::to_long_double(x), -INFINITY));
}
ExtendedBytes ulp_above(const ExtendedBytes& x) {
  return value(std::nextafterl(host::to_long_double(x), INFINITY));
}

constexpr ExtendedBytes kPlusZero = host::make_extended(false, 0, 0);
constexpr ExtendedBytes kMinusZero = host::make_extended(true, 0, 0);
constexpr ExtendedBytes kPlusInfinity = host::infinity(false);
constexpr ExtendedBytes kMinusInfinity = host::infinity(true);
constexpr ExtendedBytes kQuietNaN = host::make_extended(false, 0x7FFF, 0xC000000000004321ull);
constexpr ExtendedBytes kLargest = host::largest_finite(false);
// The factor as the ten bytes 10 58 39 B4 C8 76 BE FF FE 3F.
constexpr ExtendedBytes kFactor = {0x10, 0x58, 0x39, 0xB4, 0xC8, 0x76, 0xBE, 0xFF, 0xFE, 0x3F};

struct EdgeCase {
  const char* block;
  const char* what;
  ExtendedBytes e0, e1, expected;
};

const EdgeCase kEdgeCases[] = {
    {"fixedfactor", "500 gives 499.5", value(500), {}, value(499.5L)},
    {"fixedfactor", "-500 gives -499.5", value(-500), {}, value(-499.5L)},
    {"fixedfactor", "250 gives 249.75", value(250), {}, value(249.75L)},
    {"fixedfactor", "100: twice rounded, below 99.9", value(100), {}, ulp_below(nearest("99.9"))},
    {"fixedfactor", "1 gives the factor", value(1), {}, kFactor},
    {"fixedfactor", "+0", kPlusZero, {}, kPlusZero},
    {"fixedfactor", "-0", kMinusZero, {}, kMinusZero},
    {"fixedfactor", "+inf", kPlusInfinity, {}, kPlusInfinity},
    {"fixedfactor", "-inf", kMinusInfinity, {}, kMinusInfinity},
    {"fixedfactor", "quiet NaN passes", kQuietNaN, {}, kQuietNaN},
    {"fixedfactor",
     "largest stays finite",
     kLargest,
     {},
     host::make_extended(false, 0x7FFE, 0xFFBE76C8B439580Full)},

    {"percentof", "200 and 50 give 100", value(200), value(50), value(100)},
    {"percentof", "E1 = 100 keeps 1.1", nearest("1.1"), value(100), nearest("1.1")},
    {"percentof", "E1 = 100 keeps -largest", host::largest_finite(true), value(100),
     host::largest_finite(true)},
    {"percentof", "E1 = 100 keeps the smallest denormal", host::make_extended(false, 0, 1),
     value(100), host::make_extended(false, 0, 1)},
    {"percentof", "E1 = 100 keeps +inf", kPlusInfinity, value(100), kPlusInfinity},
    {"percentof", "10 and 3: q rounded first, below 0.3", value(10), value(3),
     ulp_below(nearest("0.3"))},
    {"percentof", "-7 and 0 give -0", value(-7), value(0), kMinusZero},
    {"percentof", "inf and 0 give the default NaN", kPlusInfinity, value(0), host::kDefaultNaN},
    {"percentof", "near the top overflows", kLargest, kLargest, kPlusInfinity},

    {"percentcut", "25 and 80 give 60", value(25), value(80), value(60)},
    {"percentcut", "0 keeps 1.1", value(0), nearest("1.1"), nearest("1.1")},
    {"percentcut", "100 of positive gives +0", value(100), value(42), kPlusZero},
    {"percentcut", "100 of negative gives -0", value(100), value(-42), kMinusZero},
    {"percentcut", "150 and 10 give -5", value(150), value(10), value(-5)},
    {"percentcut", "70 and 3: above 0.9", value(70), value(3), ulp_above(nearest("0.9"))},

    {"percentadd", "50 and 80 give 120", value(50), value(80), value(120)},
    {"percentadd", "0 keeps 1.1", value(0), nearest("1.1"), nearest("1.1")},
    {"percentadd", "-100 of positive gives +0", value(-100), value(42), kPlusZero},
    {"percentadd", "-100 of negative gives -0", value(-100), value(-42), kMinusZero},
    {"percentadd", "70 and 3: above 5.1", value(70), value(3), ulp_above(nearest("5.1"))},
    {"percentadd", "-150 turns the sign", value(-150), value(10), value(-5)},
};

TEST(EdgeCases, EveryBlockGivesTheWorkedResults) {
  std::map<std::string, std::unique_ptr<host::BlockLibrary>> libraries;
  for (const auto& name : kBlockNames) {
    libraries[name] =
        std::make_unique<host::BlockLibrary>(block_file(name), host::Binding::by_name);
  }
  const host::ScopedControlWord settings(
      host::control_word(host::Precision::bits64, host::Rounding::nearest));
  for (const EdgeCase& c : kEdgeCases) {
    std::array<std::uint8_t, 20> input_area{};
    host::write_slot(input_area.data(), 0, c.e0);
    host::write_slot(input_area.data(), 1, c.e1);
    ExtendedBytes result{};
    const host::CallRecord record = libraries[c.block]->calculate(input_area.data(), result.data());
    expect_convention_kept(record, c.what);
    EXPECT_EQ(host::to_hex(result), host::to_hex(c.expected))
        << c.block << ": " << c.what << "\n  E0 " << host::to_hex(c.e0) << "  E1 "
        << host::to_hex(c.e1);
  }
}

}  // namespace
}  // namespace tests
