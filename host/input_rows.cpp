#include "input_rows.h"

#include <cstdlib>
#include <random>
#include <string>

#include "extended.h"
#include "fpu.h"

namespace host {
namespace {

std::size_t smallest_prime_factor(std::size_t n) {
  for (std::size_t d = 2; d * d <= n; ++d) {
    if (n % d == 0) return d;
  }
  return n;
}

// Rows (a, b) for a, b < n: column 0 holds a, column j > 0 holds
// b + (j - 1)·a mod n, taken mod `values`. Column 0 and column j give back
// a, then b; columns j and k > 0 differ by (j - k)·a, which gives back a
// when j - k has an inverse mod n, as it has for every j - k below n's
// smallest prime factor. So every two of up to that factor + 1 columns see
// every pair (a, b), and with it every pair of values.
std::vector<std::vector<std::size_t>> latin_rows(std::size_t columns, std::size_t n,
                                                 std::size_t values) {
  std::vector<std::vector<std::size_t>> rows;
  for (std::size_t a = 0; a < n; ++a) {
    for (std::size_t b = 0; b < n; ++b) {
      std::vector<std::size_t> row(columns);
      for (std::size_t j = 0; j < columns; ++j)
        row[j] = (j == 0 ? a : b + (j - 1) * a) % n % values;
      rows.push_back(row);
    }
  }
  return rows;
}

}  // namespace

std::vector<std::vector<std::size_t>> pairwise_indices(std::size_t inputs, std::size_t values) {
  if (inputs == 0) return {{}};
  if (inputs == 1) {
    std::vector<std::vector<std::size_t>> rows;
    for (std::size_t v = 0; v < values; ++v) rows.push_back({v});
    return rows;
  }
  std::size_t prime = values < 2 ? 2 : values;
  while (smallest_prime_factor(prime) != prime) ++prime;
  if (inputs <= prime + 1) {
    // The least n from `values` on whose smallest prime factor allows this
    // many columns: n = values for two or three inputs.
    std::size_t n = values;
    while (smallest_prime_factor(n) + 1 < inputs) ++n;
    return latin_rows(inputs, n, values);
  }
  // More inputs than one square covers: input i is column i mod (prime + 1)
  // of the square's rows, then column i / (prime + 1) of the pairwise rows
  // of that many groups. Two inputs of one group differ in the first, two of
  // different groups in the second.
  const std::size_t group = prime + 1;
  const auto within = latin_rows(group, prime, values);
  const auto across = pairwise_indices((inputs + group - 1) / group, values);
  std::vector<std::vector<std::size_t>> rows;
  for (const auto& source : within) {
    std::vector<std::size_t> row(inputs);
    for (std::size_t i = 0; i < inputs; ++i) row[i] = source[i % group];
    rows.push_back(row);
  }
  for (const auto& source : across) {
    std::vector<std::size_t> row(inputs);
    for (std::size_t i = 0; i < inputs; ++i) row[i] = source[i / group];
    rows.push_back(row);
  }
  return rows;
}

std::vector<std::vector<ExtendedBytes>> pairwise_rows(const std::vector<ExtendedBytes>& values,
                                                      std::size_t inputs) {
  std::vector<std::vector<ExtendedBytes>> rows;
  for (const auto& indices : pairwise_indices(inputs, values.size())) {
    std::vector<ExtendedBytes> row;
    for (std::size_t index : indices) row.push_back(values[index]);
    rows.push_back(row);
  }
  return rows;
}

std::vector<std::vector<ExtendedBytes>> lone_value_rows(const std::vector<ExtendedBytes>& values,
                                                        std::size_t inputs,
                                                        const ExtendedBytes& ordinary) {
  std::vector<std::vector<ExtendedBytes>> rows;
  if (inputs <= 2) return rows;
  for (std::size_t pin = 0; pin < inputs; ++pin) {
    for (const auto& value : values) {
      std::vector<ExtendedBytes> row(inputs, ordinary);
      row[pin] = value;
      rows.push_back(row);
    }
  }
  return rows;
}

// The significand and the power of ten are exact as extended values, and
// one division or multiplication of them, which the x87 rounds correctly
// under 64-bit precision and rounding to nearest, is the nearest value.
ExtendedBytes nearest_decimal(bool negative, std::uint64_t significand, int exponent) {
  std::uint64_t power = 1;
  for (int k = 0; k < std::abs(exponent); ++k) power *= 10;
  long double value;
  {
    const ScopedControlWord nearest(control_word(Precision::bits64, Rounding::nearest));
    // Through memory after the setting is loaded and before it is put
    // back: the arithmetic in between (the conversions too, which add 2^64
    // to a number of 64 bits) is done under it, wherever the compiler
    // would move it.
    asm volatile("" : "+m"(significand), "+m"(power));
    const long double scale = static_cast<long double>(power);
    value = static_cast<long double>(significand);
    value = exponent < 0 ? value / scale : value * scale;
    asm volatile("" : "+m"(value));
  }
  return to_bytes(negative ? -value : value);
}

std::vector<ExtendedBytes> everyday_values() {
  std::vector<ExtendedBytes> values;
  for (int integer = -1000; integer <= 1000; ++integer) {
    values.push_back(
        nearest_decimal(integer < 0, static_cast<std::uint64_t>(std::abs(integer)), 0));
  }
  for (int tenths = -1000; tenths <= 1000; ++tenths) {
    if (tenths % 10 == 0) continue;
    values.push_back(nearest_decimal(tenths < 0, static_cast<std::uint64_t>(std::abs(tenths)), -1));
  }
  for (const int thousandths : {999, -999, 1001, -1001}) {
    values.push_back(
        nearest_decimal(thousandths < 0, static_cast<std::uint64_t>(std::abs(thousandths)), -3));
  }
  return values;
}

std::vector<std::vector<ExtendedBytes>> each_on_every_input(
    const std::vector<ExtendedBytes>& values, std::size_t inputs,
    const std::vector<ExtendedBytes>& others) {
  std::vector<std::vector<ExtendedBytes>> rows;
  for (std::size_t pin = 0; pin < inputs; ++pin) {
    for (std::size_t other = 0; other < (inputs == 1 ? 1 : others.size()); ++other) {
      for (const auto& value : values) {
        std::vector<ExtendedBytes> row(inputs, inputs == 1 ? value : others[other]);
        row[pin] = value;
        rows.push_back(std::move(row));
      }
    }
  }
  return rows;
}

std::vector<std::vector<ExtendedBytes>> random_decimal_rows(std::size_t inputs, std::size_t count,
                                                            std::uint64_t seed) {
  std::mt19937_64 random(seed);
  const auto below = [&](std::uint64_t bound) { return random() % bound; };
  std::vector<std::vector<ExtendedBytes>> rows(count);
  for (auto& row : rows) {
    for (std::size_t pin = 0; pin < inputs; ++pin) {
      const std::uint64_t digits = 1 + below(6);
      std::uint64_t smallest = 1;
      for (std::uint64_t d = 1; d < digits; ++d) smallest *= 10;
      const std::uint64_t significand = smallest + below(9 * smallest);
      // The exponent puts the value from 1e-6 to below 1e10.
      const int exponent = static_cast<int>(below(16)) - 6 - static_cast<int>(digits - 1);
      row.push_back(nearest_decimal(below(2) != 0, significand, exponent));
    }
  }
  return rows;
}

}  // namespace host
