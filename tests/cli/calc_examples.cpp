// What `blockhost calc LIB INPUTS` prints for each worked example of the known
// blocks: the default setting, each input and each output with its value to
// 21 significant digits and its bytes. The bytes of an output are the
// example's own; an input's are its nearest extended value, and each value's
// digits are rendered, by MPFR, apart from the C library that blockhost uses
// for both.
//
//   calc_examples OUTPUT_DIR CASE...
//
// writes OUTPUT_DIR/BLOCK/INPUTS.txt for each example, the inputs joined by
// _, and fails unless the CASEs (BLOCK/INPUTS, as the build read them from
// the blocks' folders) are exactly those examples.
// <cstdint> first: mpfr.h declares its intmax_t functions only after it.
#include <cstdint>
// clang-format off
#include <mpfr.h>
// clang-format on

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "extended.h"
#include "known_blocks.h"

namespace {

using host::ExtendedBytes;

constexpr long kExponentBias = 16383;
constexpr std::uint64_t kIntegerBit = 1ull << 63;
constexpr std::uint16_t kMaxExponent = 0x7FFF;

std::vector<std::string> words(const char* text) {
  std::istringstream in(text);
  std::vector<std::string> list;
  for (std::string word; in >> word;) list.push_back(word);
  return list;
}

class Mpfr {
 public:
  Mpfr() { mpfr_init2(value_, 64); }
  ~Mpfr() { mpfr_clear(value_); }
  Mpfr(const Mpfr&) = delete;
  Mpfr& operator=(const Mpfr&) = delete;
  mpfr_ptr get() { return value_; }

 private:
  mpfr_t value_;
};

// The nearest extended value to a decimal number, as a C library's strtold
// gives it: rounded to 64 bits, tiny values to a multiple of 2^-16445, and
// values beyond the largest finite one to an infinity.
std::optional<ExtendedBytes> nearest_extended(const std::string& text) {
  Mpfr value;
  char* end = nullptr;
  int ternary = mpfr_strtofr(value.get(), text.c_str(), &end, 10, MPFR_RNDN);
  if (end != text.c_str() + text.size() || mpfr_nan_p(value.get())) return std::nullopt;
  mpfr_set_emin(-16444);
  mpfr_set_emax(16384);
  ternary = mpfr_check_range(value.get(), ternary, MPFR_RNDN);
  mpfr_subnormalize(value.get(), ternary, MPFR_RNDN);
  mpfr_set_emin(mpfr_get_emin_min());
  mpfr_set_emax(mpfr_get_emax_max());
  const bool negative = mpfr_signbit(value.get()) != 0;
  if (mpfr_inf_p(value.get())) return host::infinity(negative);
  if (mpfr_zero_p(value.get())) return host::make_extended(negative, 0, 0);
  const long biased = mpfr_get_exp(value.get()) - 1 + kExponentBias;
  const long exponent = biased >= 1 ? biased : 1;  // a denormal scales as exponent 1
  mpfr_abs(value.get(), value.get(), MPFR_RNDN);
  mpfr_mul_2si(value.get(), value.get(), 63 - (exponent - kExponentBias), MPFR_RNDN);  // exact
  const auto significand = static_cast<std::uint64_t>(mpfr_get_uj(value.get(), MPFR_RNDN));
  return host::make_extended(negative, static_cast<std::uint16_t>(biased >= 1 ? biased : 0),
                             significand);
}

// A value as the examples and the command line write it: 0x and the 20 hex
// digits, nan with a sign or none (the quiet NaN), or a decimal number.
std::optional<ExtendedBytes> input_value(const std::string& text) {
  if (text.starts_with("0x")) return host::from_hex(text.substr(2));
  if (text == "nan" || text == "-nan") {
    return host::make_extended(text[0] == '-', kMaxExponent, kIntegerBit | kIntegerBit >> 1);
  }
  return nearest_extended(text);
}

// The value to 21 significant digits, %g-style; a NaN says only its sign.
std::string decimal(const ExtendedBytes& bytes) {
  const std::uint16_t top = host::sign_exponent_of(bytes);
  const bool negative = (top & 0x8000) != 0;
  const long exponent = top & kMaxExponent;
  const std::uint64_t significand = host::significand_of(bytes);
  if (exponent == kMaxExponent && significand != kIntegerBit) return negative ? "-nan" : "nan";
  if (exponent == kMaxExponent) return negative ? "-inf" : "inf";
  Mpfr value;
  mpfr_set_uj_2exp(value.get(), significand, (exponent == 0 ? 1 : exponent) - kExponentBias - 63,
                   MPFR_RNDN);  // exact: 64 bits
  if (negative) mpfr_neg(value.get(), value.get(), MPFR_RNDN);
  char text[64];
  mpfr_snprintf(text, sizeof text, "%.21Rg", value.get());
  return text;
}

void print_pin(std::ostream& out, const std::string& pin, const ExtendedBytes& value) {
  char line[128];
  std::snprintf(line, sizeof line, "%-2s = %-26s %s\n", pin.c_str(), decimal(value).c_str(),
                host::to_hex(value).c_str());
  out << line;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: calc_examples OUTPUT_DIR CASE...\n");
    return 2;
  }
  std::set<std::string> cases(argv + 2, argv + argc);
  int status = 0;
  for (const host::KnownBlock& block : host::known_blocks()) {
    for (const block::Example& example : block.examples) {
      const std::vector<std::string> inputs = words(example.inputs);
      const std::vector<std::string> outputs = words(example.outputs);
      std::string name;
      for (const std::string& input : inputs) name += (name.empty() ? "" : "_") + input;
      if (cases.erase(block.name + "/" + name) == 0) {
        std::fprintf(stderr, "calc_examples: the build read no worked example \"%s\" of %s\n",
                     example.inputs, block.name.c_str());
        status = 1;
      }
      const std::filesystem::path path =
          std::filesystem::path(argv[1]) / block.name / (name + ".txt");
      std::filesystem::create_directories(path.parent_path());
      std::ofstream out(path, std::ios::binary);
      out << "x87 control word 0x037F: 64-bit precision, rounding nearest, exceptions masked\n";
      for (std::size_t pin = 0; pin < inputs.size() && pin < block.inputs.size(); ++pin) {
        const auto value = input_value(inputs[pin]);
        if (!value) {
          std::fprintf(stderr, "calc_examples: %s: not a value: %s\n", block.name.c_str(),
                       inputs[pin].c_str());
          return 1;
        }
        print_pin(out, block.inputs[pin], *value);
      }
      for (std::size_t pin = 0; pin < outputs.size() && pin < block.outputs.size(); ++pin) {
        const auto value = host::from_hex(outputs[pin]);
        if (!value) {
          std::fprintf(stderr, "calc_examples: %s: not 20 hex digits: %s\n", block.name.c_str(),
                       outputs[pin].c_str());
          return 1;
        }
        print_pin(out, block.outputs[pin], *value);
      }
      if (!out) {
        std::fprintf(stderr, "calc_examples: cannot write %s\n", path.string().c_str());
        return 1;
      }
    }
  }
  for (const std::string& left : cases) {
    std::fprintf(stderr, "calc_examples: no known block has the worked example %s\n", left.c_str());
    status = 1;
  }
  return status;
}
