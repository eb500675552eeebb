// The inputs the tests and `check` use put every kind of value on every
// input, not only on the first two: the rows that pair values, check's and
// compare's rows, and the MPFR tables as they were written, each read here
// by kind of value, with a classification of the encodings of its own.
#include <algorithm>
#include <cstddef>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <utility>

#include "checker.h"
#include "fpu.h"
#include "input_rows.h"
#include "test_support.h"

namespace tests {
namespace {

enum class Kind {
  zero,
  denormal,
  largest,
  infinity,
  quiet_nan,
  signalling_nan,
  unsupported,   // pseudo-infinity, pseudo-NaN, unnormal
  near_one,      // 0.5 <= |x| < 2
  near_hundred,  // 64 <= |x| < 128
  other,
};

constexpr Kind kSpecialKinds[] = {Kind::zero,        Kind::denormal,  Kind::largest,
                                  Kind::infinity,    Kind::quiet_nan, Kind::signalling_nan,
                                  Kind::unsupported, Kind::near_one,  Kind::near_hundred};

const char* kind_name(Kind kind) {
  switch (kind) {
    case Kind::zero:
      return "zero";
    case Kind::denormal:
      return "denormal";
    case Kind::largest:
      return "largest";
    case Kind::infinity:
      return "infinite";
    case Kind::quiet_nan:
      return "quiet NaN";
    case Kind::signalling_nan:
      return "signalling NaN";
    case Kind::unsupported:
      return "unsupported";
    case Kind::near_one:
      return "near 1";
    case Kind::near_hundred:
      return "near 100";
    case Kind::other:
      break;
  }
  return "other";
}

Kind kind_of(const host::ExtendedBytes& value) {
  const unsigned exponent = host::sign_exponent_of(value) & 0x7FFFu;
  const std::uint64_t significand = host::significand_of(value);
  const bool integer_bit = (significand >> 63) != 0;
  if (exponent == 0x7FFF) {
    if (!integer_bit) return Kind::unsupported;
    if ((significand << 1) == 0) return Kind::infinity;
    return ((significand >> 62) & 1) != 0 ? Kind::quiet_nan : Kind::signalling_nan;
  }
  if (exponent == 0) {
    if (significand == 0) return Kind::zero;
    return integer_bit ? Kind::other : Kind::denormal;  // a pseudo-denormal is neither
  }
  if (!integer_bit) return Kind::unsupported;
  if (exponent == 0x7FFE && significand == ~0ull) return Kind::largest;
  if (exponent == 0x3FFE || exponent == 0x3FFF) return Kind::near_one;
  if (exponent == 0x4005) return Kind::near_hundred;
  return Kind::other;
}

using Rows = std::vector<std::vector<host::ExtendedBytes>>;

// Each special kind on each input in at least `least` rows, and, with two
// inputs or more, each pair of special kinds on each pair of inputs.
void expect_every_kind_on_every_input(const std::string& what, const Rows& rows, std::size_t inputs,
                                      std::size_t least) {
  std::vector<std::map<Kind, std::size_t>> counts(inputs);
  std::map<std::pair<std::size_t, std::size_t>, std::set<std::pair<Kind, Kind>>> pairs;
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), inputs) << what;
    for (std::size_t i = 0; i < inputs; ++i) {
      ++counts[i][kind_of(row[i])];
      for (std::size_t j = i + 1; j < inputs; ++j) {
        pairs[{i, j}].insert({kind_of(row[i]), kind_of(row[j])});
      }
    }
  }
  for (std::size_t i = 0; i < inputs; ++i) {
    for (Kind kind : kSpecialKinds) {
      EXPECT_GE(counts[i][kind], least) << what << ": E" << i << " " << kind_name(kind);
    }
  }
  for (std::size_t i = 0; i < inputs; ++i) {
    for (std::size_t j = i + 1; j < inputs; ++j) {
      for (Kind a : kSpecialKinds) {
        for (Kind b : kSpecialKinds) {
          EXPECT_TRUE(pairs[std::make_pair(i, j)].count(std::make_pair(a, b)) != 0)
              << what << ": never E" << i << " " << kind_name(a) << " with E" << j << " "
              << kind_name(b);
        }
      }
    }
  }
}

// Every two inputs see every pair of values, from two inputs up to more
// than the covering square holds and up to the most pins a block has, in
// rows of the right width; one and two inputs give exactly the values and
// their cross product; the row count stays near values² however many
// inputs there are.
TEST(PairwiseIndices, EveryTwoInputsSeeEveryPairOfValues) {
  const std::pair<std::size_t, std::size_t> cases[] = {
      {2, 9},   {3, 9},   {4, 9},    {10, 9},  {12, 9},  {13, 9}, {40, 9}, {255, 9},
      {3, 25},  {4, 25},  {10, 25},  {30, 25}, {31, 25}, {3, 32}, {4, 32}, {10, 32},
      {38, 32}, {39, 32}, {100, 32}, {3, 2},   {5, 2},   {12, 2}, {3, 1},  {4, 6}};
  for (const auto& [inputs, values] : cases) {
    const auto rows = host::pairwise_indices(inputs, values);
    const std::string what =
        std::to_string(inputs) + " inputs, " + std::to_string(values) + " values";
    if (values >= 9) {
      EXPECT_LE(rows.size(), 4 * values * values) << what;
    }
    std::vector<std::vector<bool>> seen(inputs * inputs, std::vector<bool>(values * values));
    for (const auto& row : rows) {
      ASSERT_EQ(row.size(), inputs) << what;
      for (std::size_t i = 0; i < inputs; ++i) {
        ASSERT_LT(row[i], values) << what;
        for (std::size_t j = i + 1; j < inputs; ++j)
          seen[i * inputs + j][row[i] * values + row[j]] = true;
      }
    }
    for (std::size_t i = 0; i < inputs; ++i) {
      for (std::size_t j = i + 1; j < inputs; ++j) {
        const auto& pair = seen[i * inputs + j];
        EXPECT_EQ(std::count(pair.begin(), pair.end(), true),
                  static_cast<std::ptrdiff_t>(values * values))
            << what << ": E" << i << " and E" << j;
      }
    }
  }
  std::vector<std::vector<std::size_t>> cross;
  for (std::size_t a = 0; a < 7; ++a) {
    for (std::size_t b = 0; b < 7; ++b) cross.push_back({a, b});
  }
  EXPECT_EQ(host::pairwise_indices(2, 7), cross);
  EXPECT_EQ(host::pairwise_indices(1, 3), (std::vector<std::vector<std::size_t>>{{0}, {1}, {2}}));
  EXPECT_EQ(host::pairwise_indices(0, 3), (std::vector<std::vector<std::size_t>>{{}}));
}

// What check's formula check and compare evaluate: every kind on every
// input against every kind on every other, and past two inputs each kind
// alone among ordinary values on each input in turn.
TEST(CheckInputs, PutEveryKindOnEveryInput) {
  for (unsigned inputs : {1u, 2u, 3u, 10u}) {
    const Rows rows = check::formula_check_inputs(inputs, 1);
    const std::string what = "check's rows for " + std::to_string(inputs) + " inputs";
    expect_every_kind_on_every_input(what, rows, inputs, 1);
    if (inputs < 3) continue;
    for (std::size_t pin = 0; pin < inputs; ++pin) {
      for (Kind kind : kSpecialKinds) {
        const bool alone = std::any_of(rows.begin(), rows.end(), [&](const auto& row) {
          for (std::size_t other = 0; other < inputs; ++other) {
            if (other != pin && kind_of(row[other]) != Kind::other) return false;
          }
          return kind_of(row[pin]) == kind;
        });
        EXPECT_TRUE(alone) << what << ": E" << pin << " never " << kind_name(kind)
                           << " among ordinary values";
      }
    }
  }
}

// Every integer from -1000 to 1000 and every tenth from -100 to 100, each
// the extended value nearest to it (a tenth as the correctly rounded
// quotient of two exact integers), on every input among ordinary values;
// the random decimals the same for a seed, and others for another.
TEST(CheckInputs, HoldEverydayDecimalsOnEveryInput) {
  for (unsigned inputs : {1u, 2u, 3u}) {
    const Rows rows = check::formula_check_inputs(inputs, 7);
    for (unsigned pin = 0; pin < inputs; ++pin) {
      std::set<host::ExtendedBytes> seen;
      for (const auto& row : rows) seen.insert(row[pin]);
      for (int tenths = -10000; tenths <= 10000; ++tenths) {
        if (tenths % 10 != 0 && (tenths < -1000 || tenths > 1000)) continue;
        const long double value = static_cast<long double>(tenths) / 10;
        EXPECT_TRUE(seen.count(host::to_bytes(value)) != 0)
            << inputs << " inputs: E" << pin << " never " << tenths << " tenths";
      }
      for (const long double thousandths : {999.0L, -999.0L, 1001.0L, -1001.0L}) {
        EXPECT_TRUE(seen.count(host::to_bytes(thousandths / 1000)) != 0)
            << inputs << " inputs: E" << pin << " never " << thousandths << " thousandths";
      }
    }
  }
  EXPECT_EQ(check::formula_check_inputs(2, 7), check::formula_check_inputs(2, 7));
  EXPECT_NE(check::formula_check_inputs(2, 7), check::formula_check_inputs(2, 8));
}

// A decimal of any significand and a power of ten up to 10^19 either way
// is the extended value strtold reads for it, whatever control word the
// thread has: significands about each power of ten and of two, and random
// ones of every length.
TEST(CheckInputs, TakeDecimalsAsStrtoldReadsThem) {
  std::vector<std::uint64_t> significands = {0, ~std::uint64_t{0}};
  for (std::uint64_t power = 1; power <= ~std::uint64_t{0} / 10; power *= 10) {
    significands.insert(significands.end(), {power - 1, power, power + 1, power * 10 - 1});
  }
  for (int bit = 1; bit < 64; ++bit) {
    const std::uint64_t power = std::uint64_t{1} << bit;
    significands.insert(significands.end(), {power - 1, power, power + 1});
  }
  std::mt19937_64 random(20260104);
  for (int i = 0; i < 400; ++i) significands.push_back(random() >> (random() % 64));
  for (const std::uint16_t control :
       {host::control_word(host::Precision::bits64, host::Rounding::nearest),
        host::control_word(host::Precision::bits53, host::Rounding::up),
        host::control_word(host::Precision::bits24, host::Rounding::zero)}) {
    for (int exponent = -19; exponent <= 19; ++exponent) {
      for (const std::uint64_t significand : significands) {
        for (const bool negative : {false, true}) {
          const std::string text =
              (negative ? "-" : "") + std::to_string(significand) + "e" + std::to_string(exponent);
          const auto expected = host::parse_extended(text);
          ASSERT_TRUE(expected.has_value()) << text;
          host::ExtendedBytes got;
          {
            const host::ScopedControlWord setting(control);
            got = host::nearest_decimal(negative, significand, exponent);
          }
          EXPECT_EQ(got, *expected) << text << " under control word " << control;
        }
      }
    }
  }
}

// The inputs of a block's MPFR table, as written.
Rows oracle_inputs(const std::string& block, std::size_t inputs) {
  const std::string path = std::string(ORACLE_DIR) + "/" + block + ".txt";
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << "no oracle table " << path << ": build the native preset first";
  Rows rows;
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::vector<host::ExtendedBytes> row;
    std::string hex;
    for (std::size_t i = 0; i < inputs && fields >> hex; ++i) {
      const auto value = host::from_hex(hex);
      EXPECT_TRUE(value.has_value()) << line;
      if (value) row.push_back(*value);
    }
    rows.push_back(row);
  }
  return rows;
}

class OracleInputs : public testing::TestWithParam<std::string> {};

// Past one input, each input of a table is each special kind in at least
// 50 rows, and each pair of inputs sees each pair of kinds; a single input
// is each kind at least once.
TEST_P(OracleInputs, EveryInputIsEveryKindInFiftyRows) {
  const std::size_t inputs = known_block(GetParam()).inputs.size();
  if (inputs == 0) GTEST_SKIP() << "no inputs";
  const Rows rows = oracle_inputs(GetParam(), inputs);
  ASSERT_FALSE(rows.empty());
  expect_every_kind_on_every_input(GetParam() + "'s table", rows, inputs, inputs > 1 ? 50 : 1);
}

INSTANTIATE_TEST_SUITE_P(EveryBlock, OracleInputs, testing::ValuesIn(block_names()),
                         block_test_name);

}  // namespace
}  // namespace tests
