// The expected results of every known block under all twelve x87 settings,
// computed by MPFR from the block's steps as its folder states them, written
// as tables that the native and the Windows tests both check against.
//
//   generate_oracle OUTPUT_DIR
//
// Each step of a formula is one MPFR operation at the setting's precision p,
// over the x87 exponent range: results above the largest finite value
// overflow, tiny results are rounded once to a multiple of 2^(-16381-p); a
// sign change is no rounding but the operand's encoding with its sign flipped.
// MPFR knows nothing of NaN payloads or of the x87's unsupported encodings,
// so those follow the x87's documented rules here: a NaN operand comes out
// quieted (see chosen_nan for two), while an invalid operation or an
// unsupported operand gives the default NaN.
// <cstdint> first: mpfr.h declares its intmax_t functions only after it.
#include <cstdint>
// clang-format off
#include <mpfr.h>
// clang-format on

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "extended.h"
#include "input_rows.h"
#include "known_blocks.h"
#include "x87_settings.h"

namespace {

using host::ExtendedBytes;
using host::kDefaultNaN;

constexpr long kExponentBias = 16383;
constexpr std::uint64_t kIntegerBit = 1ull << 63;
constexpr std::uint64_t kQuietBit = 1ull << 62;

enum class Kind { value, nan, unsupported };

// A step's operand or result: a value (MPFR, which has infinities and zeros
// of both signs) or a NaN with its encoding.
class Operand {
 public:
  Operand() { mpfr_init2(value_, 64); }
  ~Operand() { mpfr_clear(value_); }
  Operand(const Operand&) = delete;
  Operand& operator=(const Operand&) = delete;

  Kind kind = Kind::value;
  ExtendedBytes nan_bytes{};
  // The encoding as the x87 register holds it when it was loaded or its
  // sign changed rather than computed: stored back unchanged.
  std::optional<ExtendedBytes> loaded;

  mpfr_t& value() { return value_; }
  const mpfr_t& value() const { return value_; }

 private:
  mpfr_t value_;
};

void decode(const ExtendedBytes& bytes, Operand& operand) {
  const std::uint16_t top = host::sign_exponent_of(bytes);
  const bool negative = (top & 0x8000) != 0;
  const long exponent = top & 0x7FFF;
  const std::uint64_t significand = host::significand_of(bytes);
  mpfr_set_prec(operand.value(), 64);
  operand.kind = Kind::value;
  operand.loaded = bytes;
  if (exponent == 0x7FFF) {
    if ((significand & kIntegerBit) == 0) {
      operand.kind = Kind::unsupported;  // pseudo-infinity or pseudo-NaN
    } else if (significand == kIntegerBit) {
      mpfr_set_inf(operand.value(), negative ? -1 : 1);
    } else {
      operand.kind = Kind::nan;
      operand.nan_bytes = bytes;
    }
    return;
  }
  if (exponent != 0 && (significand & kIntegerBit) == 0) {
    operand.kind = Kind::unsupported;  // unnormal
    return;
  }
  // Denormals and pseudo-denormals both scale as exponent 1.
  const long scale = (exponent == 0 ? 1 : exponent) - kExponentBias - 63;
  mpfr_set_uj_2exp(operand.value(), significand, scale, MPFR_RNDN);  // exact: 64 bits
  if (negative) mpfr_neg(operand.value(), operand.value(), MPFR_RNDN);
}

ExtendedBytes encode(const Operand& operand) {
  if (operand.loaded) return *operand.loaded;
  if (operand.kind == Kind::nan) return operand.nan_bytes;
  if (operand.kind == Kind::unsupported) return kDefaultNaN;
  const mpfr_t& v = operand.value();
  const bool negative = mpfr_signbit(v) != 0;
  if (mpfr_nan_p(v)) return kDefaultNaN;
  if (mpfr_inf_p(v)) return host::infinity(negative);
  if (mpfr_zero_p(v)) return host::make_extended(negative, 0, 0);
  mpfr_t scaled;
  mpfr_init2(scaled, 64);
  mpfr_abs(scaled, v, MPFR_RNDN);
  const long biased = mpfr_get_exp(v) - 1 + kExponentBias;
  std::uint16_t exponent_field = 0;
  if (biased >= 1) {
    exponent_field = static_cast<std::uint16_t>(biased);
    mpfr_mul_2si(scaled, scaled, 64 - mpfr_get_exp(v), MPFR_RNDN);
  } else {
    mpfr_mul_2si(scaled, scaled, kExponentBias - 1 + 63, MPFR_RNDN);
  }
  const auto significand = static_cast<std::uint64_t>(mpfr_get_uj(scaled, MPFR_RNDN));
  mpfr_clear(scaled);
  return host::make_extended(negative, exponent_field, significand);
}

mpfr_rnd_t mpfr_rounding(host::Rounding rounding) {
  switch (rounding) {
    case host::Rounding::nearest:
      return MPFR_RNDN;
    case host::Rounding::down:
      return MPFR_RNDD;
    case host::Rounding::up:
      return MPFR_RNDU;
    case host::Rounding::zero:
      return MPFR_RNDZ;
  }
  return MPFR_RNDN;
}

using MpfrOperation = int (*)(mpfr_ptr, mpfr_srcptr, mpfr_srcptr, mpfr_rnd_t);

// Of two NaN operands the x87 passes on a quiet one over a signalling one;
// between two of the same kind, the one with the larger significand, and the
// positive one when the significands are equal.
const Operand& chosen_nan(const Operand& a, const Operand& b) {
  const std::uint64_t a_significand = host::significand_of(a.nan_bytes);
  const std::uint64_t b_significand = host::significand_of(b.nan_bytes);
  const bool a_quiet = (a_significand & kQuietBit) != 0;
  const bool b_quiet = (b_significand & kQuietBit) != 0;
  if (a_quiet != b_quiet) return a_quiet ? a : b;
  if (a_significand != b_significand) return a_significand > b_significand ? a : b;
  return (a.nan_bytes[9] & 0x80) == 0 ? a : b;
}

// A NaN or unsupported operand's result, as the x87 gives it: the default
// NaN for an unsupported encoding, else the NaN chosen, made quiet. False
// when every operand is a value.
bool nan_result(Operand& result, const Operand& a, const Operand* b) {
  const bool b_unsupported = b != nullptr && b->kind == Kind::unsupported;
  const bool b_nan = b != nullptr && b->kind == Kind::nan;
  result.loaded.reset();
  if (a.kind == Kind::unsupported || b_unsupported) {
    result.kind = Kind::nan;
    result.nan_bytes = kDefaultNaN;
    return true;
  }
  if (a.kind == Kind::nan || b_nan) {
    const Operand& chosen = a.kind != Kind::nan ? *b : !b_nan ? a : chosen_nan(a, *b);
    result.kind = Kind::nan;
    result.nan_bytes = chosen.nan_bytes;
    result.nan_bytes[7] |= 0x40;  // quiet bit
    return true;
  }
  return false;
}

// `compute` rounds once to the setting's precision p and rounding; the
// result then keeps to the x87 exponent range, tiny results rounded once to
// a multiple of 2^(-16381-p).
template <class Compute>
void rounded(Operand& result, const host::X87Setting& setting, int bits, Compute compute) {
  const mpfr_rnd_t rounding = mpfr_rounding(setting.rounding);
  result.kind = Kind::value;
  result.loaded.reset();
  mpfr_set_prec(result.value(), bits);
  int ternary = compute(result.value(), rounding);
  mpfr_set_emin(-16380 - bits);
  mpfr_set_emax(16384);
  ternary = mpfr_check_range(result.value(), ternary, rounding);
  mpfr_subnormalize(result.value(), ternary, rounding);
  mpfr_set_emin(mpfr_get_emin_min());
  mpfr_set_emax(mpfr_get_emax_max());
  if (mpfr_nan_p(result.value())) {  // an invalid operation: infinity times zero, ...
    result.kind = Kind::nan;
    result.nan_bytes = kDefaultNaN;
  }
}

// One x87 arithmetic instruction under `setting`: result = a op b.
void step(Operand& result, MpfrOperation operation, const Operand& a, const Operand& b,
          const host::X87Setting& setting) {
  if (nan_result(result, a, &b)) return;
  rounded(result, setting, setting.bits, [&](mpfr_ptr value, mpfr_rnd_t rounding) {
    return operation(value, a.value(), b.value(), rounding);
  });
}

void copy(Operand& result, const Operand& a) {
  result.kind = a.kind;
  result.nan_bytes = a.nan_bytes;
  result.loaded = a.loaded;
  mpfr_set_prec(result.value(), mpfr_get_prec(a.value()));
  mpfr_set(result.value(), a.value(), MPFR_RNDN);
}

// FSQRT: rounded under the setting; the square root of a negative value
// (not -0) is an invalid operation.
void square_root(Operand& result, const Operand& a, const host::X87Setting& setting) {
  if (nan_result(result, a, nullptr)) return;
  if (mpfr_sgn(a.value()) < 0) {
    result.loaded.reset();
    result.kind = Kind::nan;
    result.nan_bytes = kDefaultNaN;
    return;
  }
  rounded(result, setting, setting.bits, [&](mpfr_ptr value, mpfr_rnd_t rounding) {
    return mpfr_sqrt(value, a.value(), rounding);
  });
}

// FRNDINT: to an integer under the rounding control, whatever the
// precision control; a zero keeps the operand's sign.
void round_to_integer(Operand& result, const Operand& a, const host::X87Setting& setting) {
  if (nan_result(result, a, nullptr)) return;
  rounded(result, setting, 64, [&](mpfr_ptr value, mpfr_rnd_t rounding) {
    return mpfr_rint(value, a.value(), rounding);
  });
  if (mpfr_zero_p(result.value()) && mpfr_signbit(a.value()) != mpfr_signbit(result.value())) {
    mpfr_neg(result.value(), result.value(), MPFR_RNDN);
  }
}

// IEEE 754 minimum and maximum: a NaN operand gives the NaN a + b gives;
// of equal operands, the one with the sign bit set for minimum (-0 below
// +0), the one without for maximum, by the first operand's sign as FXAM
// reads it.
void extreme(Operand& result, bool maximum, const Operand& a, const Operand& b) {
  if (nan_result(result, a, &b)) return;
  const int order = mpfr_cmp(a.value(), b.value());
  const bool a_negative = mpfr_signbit(a.value()) != 0;
  const Operand* kept;
  if (order == 0) {
    kept = a_negative != maximum ? &a : &b;
  } else {
    kept = (order < 0) != maximum ? &a : &b;
  }
  copy(result, *kept);
}

// A comparison's outcome: unordered (a NaN or an unsupported encoding on
// either side) is false, but for !=.
bool compare(block::Operation comparison, const Operand& a, const Operand& b) {
  if (a.kind != Kind::value || b.kind != Kind::value) {
    return comparison == block::Operation::not_equal;
  }
  const int order = mpfr_cmp(a.value(), b.value());
  switch (comparison) {
    case block::Operation::less:
      return order < 0;
    case block::Operation::less_equal:
      return order <= 0;
    case block::Operation::greater:
      return order > 0;
    case block::Operation::greater_equal:
      return order >= 0;
    case block::Operation::equal:
      return order == 0;
    case block::Operation::not_equal:
      return order != 0;
    default:
      break;
  }
  std::fprintf(stderr, "generate_oracle: not a comparison\n");
  std::abort();
}

// FCHS and FABS: the operand's encoding with the sign bit flipped or
// cleared, whatever it holds (a NaN stays signalling, an unsupported
// encoding stays one).
void negate(Operand& result, const Operand& a) {
  ExtendedBytes bytes = encode(a);
  bytes[9] ^= 0x80;
  decode(bytes, result);
}
void absolute(Operand& result, const Operand& a) {
  ExtendedBytes bytes = encode(a);
  bytes[9] &= 0x7F;
  decode(bytes, result);
}

// A block's steps, one MPFR operation per x87 instruction, and its outputs.
void evaluate(const host::KnownBlock& block, const std::vector<ExtendedBytes>& inputs,
              const host::X87Setting& setting, std::vector<ExtendedBytes>& outputs) {
  std::vector<Operand> input_values(inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) decode(inputs[i], input_values[i]);
  std::vector<Operand> step_values(block.steps.size());
  std::vector<bool> conditions(block.steps.size(), false);
  std::vector<Operand> constants(2 * block.steps.size() + block.results.size());
  std::size_t constants_used = 0;
  const auto value = [&](const block::Operand& operand) -> const Operand& {
    switch (operand.kind) {
      case block::Operand::Kind::input:
        return input_values[operand.index];
      case block::Operand::Kind::step:
        return step_values[operand.index];
      case block::Operand::Kind::constant:
        break;
    }
    Operand& constant = constants[constants_used++];
    decode(operand.constant, constant);
    return constant;
  };
  for (std::size_t k = 0; k < block.steps.size(); ++k) {
    const block::Step& s = block.steps[k];
    switch (s.operation) {
      case block::Operation::add:
        step(step_values[k], mpfr_add, value(s.left), value(s.right), setting);
        break;
      case block::Operation::subtract:
        step(step_values[k], mpfr_sub, value(s.left), value(s.right), setting);
        break;
      case block::Operation::multiply:
        step(step_values[k], mpfr_mul, value(s.left), value(s.right), setting);
        break;
      case block::Operation::divide:
        step(step_values[k], mpfr_div, value(s.left), value(s.right), setting);
        break;
      case block::Operation::negate:
        negate(step_values[k], value(s.left));
        break;
      case block::Operation::absolute:
        absolute(step_values[k], value(s.left));
        break;
      case block::Operation::square_root:
        square_root(step_values[k], value(s.left), setting);
        break;
      case block::Operation::round_to_integer:
        round_to_integer(step_values[k], value(s.left), setting);
        break;
      case block::Operation::minimum:
      case block::Operation::maximum:
        extreme(step_values[k], s.operation == block::Operation::maximum, value(s.left),
                value(s.right));
        break;
      case block::Operation::less:
      case block::Operation::less_equal:
      case block::Operation::greater:
      case block::Operation::greater_equal:
      case block::Operation::equal:
      case block::Operation::not_equal:
        conditions[k] = compare(s.operation, value(s.left), value(s.right));
        break;
      case block::Operation::choose:
        copy(step_values[k], conditions[s.condition.index] ? value(s.left) : value(s.right));
        break;
    }
  }
  outputs.clear();
  for (const block::Operand& result : block.results) {
    const Operand& v = value(result);
    // An output that is an input or a constant is stored as loaded.
    outputs.push_back(result.kind == block::Operand::Kind::step    ? encode(v)
                      : result.kind == block::Operand::Kind::input ? inputs[result.index]
                                                                   : result.constant);
  }
}

// Inputs: the special encodings, values at the exponent boundaries, and
// seeded random values, the same on every run.
class InputMix {
 public:
  InputMix() : random_(20261222) {}

  std::vector<ExtendedBytes> specials() const {
    using host::make_extended;
    std::vector<ExtendedBytes> values;
    for (bool negative : {false, true}) {
      values.push_back(make_extended(negative, 0, 0));  // zero
      values.push_back(host::infinity(negative));
      values.push_back(make_extended(negative, 0, 1));                // smallest denormal
      values.push_back(make_extended(negative, 0, kIntegerBit - 1));  // largest denormal
      values.push_back(make_extended(negative, 1, kIntegerBit));      // smallest normal
      values.push_back(host::largest_finite(negative));
      values.push_back(make_extended(negative, 0x3FFF, kIntegerBit));         // 1
      values.push_back(make_extended(negative, 0x4005, 0xC800000000000000));  // 100
      values.push_back(make_extended(negative, 0x4004, 0xC800000000000000));  // 50
      values.push_back(make_extended(negative, 0x7FFF, 0xC000000000000000));  // quiet NaN
      values.push_back(make_extended(negative, 0x7FFF, 0xC000000000001234));  // quiet NaN, payload
      values.push_back(make_extended(negative, 0x7FFF, 0xA000000000000001));  // signalling NaN
      values.push_back(make_extended(negative, 0x7FFF, 0x4000000000000000));  // pseudo-NaN
      values.push_back(make_extended(negative, 0x7FFF, 0));                   // pseudo-infinity
      values.push_back(make_extended(negative, 0x3FFF, 0x4000000000000000));  // unnormal
      values.push_back(make_extended(negative, 0, kIntegerBit | 5));          // pseudo-denormal
    }
    return values;
  }

  ExtendedBytes random_value() {
    static constexpr std::uint16_t kBoundaryExponents[] = {
        0,      1,      2,      3,      40,     62,     63,     64,    65,
        0x3FBF, 0x3FFE, 0x3FFF, 0x4000, 0x4005, 0x7FFC, 0x7FFD, 0x7FFE};
    const bool negative = (random_() & 1) != 0;
    std::uint64_t significand = random_();
    std::uint16_t exponent;
    switch (random_() % 4) {
      case 0:  // an exponent at a boundary of the range
        exponent = kBoundaryExponents[random_() % std::size(kBoundaryExponents)];
        break;
      case 1:  // anywhere in the range
        exponent = static_cast<std::uint16_t>(random_() % 0x7FFF);
        break;
      case 2: {  // a percentage or a base of everyday size, as a host would send
        const long double everyday =
            static_cast<long double>(static_cast<std::int64_t>(random_() % 40001) - 20000) / 100;
        return host::to_bytes(negative ? -everyday : everyday);
      }
      default:  // near 1 and 100, where the carries of 1 - q and q + 1 lie
        exponent = static_cast<std::uint16_t>(0x3FF0 + random_() % 24);
        break;
    }
    if (exponent != 0)
      significand |= kIntegerBit;
    else
      significand &= ~kIntegerBit;
    return host::make_extended(negative, exponent, significand);
  }

  std::vector<ExtendedBytes> random_row(std::size_t inputs) {
    std::vector<ExtendedBytes> row;
    for (std::size_t i = 0; i < inputs; ++i) row.push_back(random_value());
    return row;
  }

  // Every special value on every input against every other on every other
  // input (pairwise_rows), and each among random values on the other inputs,
  // on every input in turn; then random rows.
  std::vector<std::vector<ExtendedBytes>> rows(std::size_t inputs, std::size_t random_rows) {
    const std::vector<ExtendedBytes> special = specials();
    if (inputs == 0) return {{}};
    std::vector<std::vector<ExtendedBytes>> table = host::pairwise_rows(special, inputs);
    if (inputs > 1) {
      // Fewer rounds for many inputs, so that these take at most about half
      // of the rows.
      const std::size_t rounds =
          std::clamp<std::size_t>(random_rows / (2 * special.size() * inputs), 1, 20);
      for (const auto& value : special) {
        for (std::size_t round = 0; round < rounds; ++round) {
          for (std::size_t pin = 0; pin < inputs; ++pin) {
            auto row = random_row(inputs);
            row[pin] = value;
            table.push_back(row);
          }
        }
      }
    }
    while (table.size() < random_rows) table.push_back(random_row(inputs));
    return table;
  }

 private:
  std::mt19937_64 random_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: generate_oracle OUTPUT_DIR\n");
    return 2;
  }
  constexpr std::size_t kRowsPerBlock = 25000;
  for (const host::KnownBlock& block : host::known_blocks()) {
    InputMix mix;
    const std::string path = std::string(argv[1]) + "/" + block.name + ".txt";
    std::ofstream out(path);
    out << "# " << block.name << ": inputs, then the outputs under each of the control words";
    for (const auto& setting : host::kX87Settings) {
      char word[8];
      std::snprintf(word, sizeof word, " %04X", setting.control_word());
      out << word;
    }
    out << "\n";
    std::vector<ExtendedBytes> outputs;
    for (const auto& row : mix.rows(block.inputs.size(), kRowsPerBlock)) {
      for (const auto& value : row) out << host::to_hex(value) << ' ';
      for (const auto& setting : host::kX87Settings) {
        evaluate(block, row, setting, outputs);
        for (const auto& value : outputs) out << ' ' << host::to_hex(value);
      }
      out << '\n';
    }
    if (!out) {
      std::fprintf(stderr, "generate_oracle: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
