// A formula's steps as the build records them: the operands and steps of a
// block's description, extended constants as their ten bytes, and the
// recording value type whose operators append steps to a tape at compile
// time. What the notation cannot express stops the build here, each with
// the sentence that says what it takes instead.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "block_contract.h"
#include "operations.h"

namespace block {

// The x87 extended value; long double is this format on every target here.
using Extended = long double;
static_assert(sizeof(Extended) >= kExtendedSize && __LDBL_MANT_DIG__ == 64 &&
                  __LDBL_MAX_EXP__ == 16384,
              "long double must be the x87 80-bit format");

// An extended value as the ten bytes that cross the interface.
using x87::ExtendedBytes;

// A long double at any address, so that a slot of the input area is loaded
// as exactly its 10 bytes (fldt). Calculate's stores are fstpt of their own.
using UnalignedExtended [[gnu::aligned(1), gnu::may_alias]] = long double;

// ---------------------------------------------------------------------------
// Steps

struct Operand {
  enum class Kind : std::uint8_t { input, step, constant };
  Kind kind = Kind::constant;
  std::uint8_t index = 0;  // the input or the step
  ExtendedBytes constant{};
  bool given_as_bytes = false;  // a constant written as block::constant({...})
};

struct Step {
  Operation operation = Operation::add;
  Operand left, right;  // a unary operation's operand is `left`
  // A choice's condition: the comparison step right before it, which it
  // carries out (left is kept if the condition holds, else right).
  Operand condition{};
};

void formula_constant_is_not_a_finite_or_infinite_extended_value();  // never defined
void formula_reads_an_input_the_block_does_not_have();               // never defined
void formula_has_more_than_255_steps();                              // never defined
void the_unused_step_is_computed_here();                             // never defined
void formula_divides_by_a_constant_zero();                           // never defined

// The ten bytes of a long double, by exact arithmetic, so that it can be
// done at compile time on every compiler here.
constexpr ExtendedBytes bytes_of(Extended value) {
  const bool negative = __builtin_copysignl(1.0L, value) < 0;
  Extended magnitude = negative ? -value : value;
  std::uint16_t exponent = 0;
  std::uint64_t significand = 0;
  if (magnitude != magnitude) formula_constant_is_not_a_finite_or_infinite_extended_value();
  if (magnitude > __LDBL_MAX__) {
    exponent = x87::kExponentField;
    significand = x87::kIntegerBit;
  } else if (magnitude != 0) {
    int power = 0;  // magnitude = m * 2^power with 2^63 <= m < 2^64
    while (magnitude >= 0x1p64L) magnitude *= 0x1p-1L, ++power;
    while (magnitude < 0x1p63L && power > -16382 - 63) magnitude *= 2, --power;
    significand = static_cast<std::uint64_t>(magnitude);
    exponent =
        magnitude >= 0x1p63L ? static_cast<std::uint16_t>(power + 63 + x87::kExponentBias) : 0;
  }
  return x87::make_extended(negative, exponent, significand);
}

// The long double of ten bytes (finite or infinite), by exact arithmetic.
constexpr Extended value_of(const ExtendedBytes& bytes) {
  const std::uint64_t significand = x87::significand_of(bytes);
  const int top = x87::sign_exponent_of(bytes);
  const int exponent = top & x87::kExponentField;
  Extended value = 0;
  if (exponent == x87::kExponentField) {
    if (significand != x87::kIntegerBit) {
      formula_constant_is_not_a_finite_or_infinite_extended_value();
    }
    value = __builtin_infl();
  } else {
    // An unnormal, or a pseudo-denormal: encodings the x87 does not make,
    // which would not come out as the bytes written.
    if ((exponent != 0) != ((significand >> 63) == 1)) {
      formula_constant_is_not_a_finite_or_infinite_extended_value();
    }
    value = static_cast<Extended>(significand);
    const int scale = (exponent == 0 ? 1 : exponent) - x87::kExponentBias - 63;
    for (int power = scale; power > 0; --power) value *= 2;
    for (int power = scale; power < 0; ++power) {
      value *= 0x1p-1L;
    }
  }
  return (top & x87::kSignBit) != 0 ? -value : value;
}

// Up to 255 steps, recorded as the formula runs over Recorded values.
struct Tape {
  std::array<Step, 255> steps{};
  std::size_t step_count = 0;
  std::size_t input_count = 0;
  // A step whose recording stops the evaluation, so that the compiler's
  // trace shows the line of the formula that computes it.
  std::size_t stop_at_step = 255;
  // The formula did something the notation refuses, which has been said:
  // what follows from it (a step that then looks unused) is not said again.
  bool refused = false;
};

// A value of a formula while it is recorded: which input, step or constant
// it is.
class Recorded {
 public:
  constexpr Recorded(Tape* tape, Operand operand) : tape_(tape), operand_(operand) {}

  constexpr Tape* tape() const { return tape_; }
  constexpr const Operand& operand() const { return operand_; }

  // Only so that a function taking a long double is refused with a reason
  // (see Refused): a recorded value never becomes a number.
  template <class T>
  requires std::is_same_v<T, Extended>
  constexpr operator T() const;

 private:
  Tape* tape_;
  Operand operand_;
};

// A comparison while it is recorded: which operands, compared how. It
// becomes a step where a choice takes it, right before the choice, as the
// compiled code compares right before its conditional move.
class RecordedCondition {
 public:
  constexpr RecordedCondition(Tape* tape, Operation comparison, Operand left, Operand right)
      : tape_(tape), comparison_(comparison), left_(left), right_(right) {}

  constexpr Tape* tape() const { return tape_; }
  constexpr Operation comparison() const { return comparison_; }
  constexpr const Operand& left() const { return left_; }
  constexpr const Operand& right() const { return right_; }

  // Only so that a branch on a condition is refused with a reason.
  template <class T>
  requires std::is_same_v<T, bool>
  constexpr explicit operator T() const;

 private:
  Tape* tape_;
  Operation comparison_;
  Operand left_, right_;
};

template <class T>
constexpr bool kIsFormulaValue = std::is_same_v<T, Recorded> || std::is_same_v<T, Extended>;

// A constant given as its ten bytes, little-endian as stored: the factor
// 0.999L is constant({0x10, 0x58, 0x39, 0xB4, 0xC8, 0x76, 0xBE, 0xFF, 0xFE, 0x3F}).
// It means exactly these bytes, even where they are a double widened (which
// the tests refuse in a literal), so it keeps that it was given so: declare
// one `static constexpr auto`, not `block::Extended`.
struct ByteConstant {
  Extended value;
  constexpr operator Extended() const { return value; }
};

// Evaluated by the compiler: the value is a literal of the code.
consteval ByteConstant constant(const ExtendedBytes& bytes) { return {value_of(bytes)}; }

// A formula's operand as a step operand; what is not an extended value stops
// the build with the reason.
template <class T>
constexpr Operand operand_of(const T& value) {
  static_assert(!std::is_same_v<T, RecordedCondition>,
                "a comparison is a condition, not a value: block::choose(condition, if_true, "
                "if_false) takes it and gives one of its two values");
  static_assert(!std::is_same_v<T, double> && !std::is_same_v<T, float>,
                "a formula constant is a double or float, rounded to 53 or 24 bits before the "
                "block sees it: write it as a long double literal (0.999L) or as its ten bytes "
                "with block::constant");
  static_assert(!std::is_integral_v<T>,
                "a formula constant is an integer, which is converted at run time: write it as "
                "a long double literal (100.0L)");
  static_assert(kIsFormulaValue<T> || std::is_same_v<T, ByteConstant> || std::is_arithmetic_v<T> ||
                    std::is_same_v<T, RecordedCondition>,
                "a formula operand must be an input, a step or a constant");
  if constexpr (std::is_same_v<T, Recorded>) {
    return value.operand();
  } else if constexpr (std::is_same_v<T, ByteConstant>) {
    return {Operand::Kind::constant, 0, bytes_of(value.value), true};
  } else if constexpr (std::is_arithmetic_v<T>) {
    return {Operand::Kind::constant, 0, bytes_of(value)};
  } else {
    return {};
  }
}

// The compilers merge a sign change into a neighbouring step, exactly but
// for a NaN's sign and with one instruction fewer: a - -b, a + -b and -a + b
// into one subtraction or addition; -a * -b, -a * c and -a / c (c a
// constant) into one multiplication or division; - -a into nothing. The
// notation refuses those, at the step, so that the compiler's trace names
// the formula's line.
void formula_sign_change_folded_into_this_addition_or_subtraction();     // never defined
void formula_sign_change_folded_into_this_multiplication_or_division();  // never defined
void formula_sign_change_of_a_sign_change_is_folded_away();              // never defined

constexpr bool folds_sign_changes(Operation operation, bool left_negated, bool right_negated,
                                  bool left_constant, bool right_constant) {
  switch (operation) {
    case Operation::add:
    case Operation::subtract:
      return left_negated || right_negated;
    case Operation::multiply:
    case Operation::divide:
      return (left_negated && (right_negated || right_constant)) ||
             (right_negated && left_constant);
    case Operation::negate:
      return left_negated;
    default:
      return false;
  }
}

constexpr void refuse_folded_sign_change(const Tape& tape, const Step& step) {
  const auto negated = [&](const Operand& operand) {
    return operand.kind == Operand::Kind::step &&
           tape.steps[operand.index].operation == Operation::negate;
  };
  const auto constant = [](const Operand& operand) {
    return operand.kind == Operand::Kind::constant;
  };
  const bool binary = facts_of(step.operation).operands == 2;
  if (!folds_sign_changes(step.operation, negated(step.left), binary && negated(step.right),
                          constant(step.left), binary && constant(step.right))) {
    return;
  }
  if (step.operation == Operation::negate) {
    formula_sign_change_of_a_sign_change_is_folded_away();
  } else if (step.operation == Operation::add || step.operation == Operation::subtract) {
    formula_sign_change_folded_into_this_addition_or_subtraction();
  } else {
    formula_sign_change_folded_into_this_multiplication_or_division();
  }
}

constexpr bool is_zero_constant(const Operand& operand) {
  if (operand.kind != Operand::Kind::constant) return false;
  for (std::size_t i = 0; i + 2 < kExtendedSize; ++i) {
    if (operand.constant[i] != 0) return false;
  }
  return (x87::sign_exponent_of(operand.constant) & x87::kExponentField) == 0;
}

constexpr Recorded append_step(Tape* tape, const Step& step) {
  if (tape->step_count == tape->steps.size()) formula_has_more_than_255_steps();
  if (tape->step_count == tape->stop_at_step) the_unused_step_is_computed_here();
  refuse_folded_sign_change(*tape, step);
  // Its result would not depend on the inputs: an infinity or a NaN, and a
  // division by zero raised on every call.
  if (step.operation == Operation::divide && is_zero_constant(step.right)) {
    formula_divides_by_a_constant_zero();
  }
  const auto index = static_cast<std::uint8_t>(tape->step_count++);
  tape->steps[index] = step;
  return Recorded(tape, {Operand::Kind::step, index, {}});
}

template <class... Values>
constexpr Tape* tape_of(const Values&... values) {
  Tape* tape = nullptr;
  (
      [&](const auto& value) {
        if constexpr (std::is_same_v<std::decay_t<decltype(value)>, Recorded>) {
          tape = value.tape();
        }
      }(values),
      ...);
  return tape;
}

template <class Left, class Right>
constexpr Recorded record_step(Operation operation, const Left& left, const Right& right) {
  return append_step(tape_of(left, right), {operation, operand_of(left), operand_of(right)});
}

constexpr Recorded record_step(Operation operation, const Recorded& value) {
  return append_step(value.tape(), {operation, value.operand(), {}});
}

// A choice: the comparison as a step, then the choice of the two values.
template <class IfTrue, class IfFalse>
constexpr Recorded record_choice(const RecordedCondition& condition, const IfTrue& if_true,
                                 const IfFalse& if_false) {
  Tape* tape = condition.tape();
  const Recorded compared =
      append_step(tape, {condition.comparison(), condition.left(), condition.right()});
  Step choice{Operation::choose, operand_of(if_true), operand_of(if_false)};
  choice.condition = compared.operand();
  return append_step(tape, choice);
}

template <class Left, class Right>
concept RecordedOperands = std::is_same_v<Left, Recorded> || std::is_same_v<Right, Recorded>;

template <class Left, class Right>
requires RecordedOperands<Left, Right>
constexpr Recorded operator+(const Left& left, const Right& right) {
  return record_step(Operation::add, left, right);
}
template <class Left, class Right>
requires RecordedOperands<Left, Right>
constexpr Recorded operator-(const Left& left, const Right& right) {
  return record_step(Operation::subtract, left, right);
}
template <class Left, class Right>
requires RecordedOperands<Left, Right>
constexpr Recorded operator*(const Left& left, const Right& right) {
  return record_step(Operation::multiply, left, right);
}
template <class Left, class Right>
requires RecordedOperands<Left, Right>
constexpr Recorded operator/(const Left& left, const Right& right) {
  return record_step(Operation::divide, left, right);
}

// A sign change of an input or a step; of a constant it is a constant.
constexpr Recorded operator-(const Recorded& value) {
  return record_step(Operation::negate, value);
}

template <class Left, class Right>
constexpr RecordedCondition record_comparison(Operation comparison, const Left& left,
                                              const Right& right) {
  return {tape_of(left, right), comparison, operand_of(left), operand_of(right)};
}

template <class Left, class Right>
requires RecordedOperands<Left, Right>
constexpr RecordedCondition operator<(const Left& left, const Right& right) {
  return record_comparison(Operation::less, left, right);
}
template <class Left, class Right>
requires RecordedOperands<Left, Right>
constexpr RecordedCondition operator<=(const Left& left, const Right& right) {
  return record_comparison(Operation::less_equal, left, right);
}
template <class Left, class Right>
requires RecordedOperands<Left, Right>
constexpr RecordedCondition operator>(const Left& left, const Right& right) {
  return record_comparison(Operation::greater, left, right);
}
template <class Left, class Right>
requires RecordedOperands<Left, Right>
constexpr RecordedCondition operator>=(const Left& left, const Right& right) {
  return record_comparison(Operation::greater_equal, left, right);
}
template <class Left, class Right>
requires RecordedOperands<Left, Right>
constexpr RecordedCondition operator==(const Left& left, const Right& right) {
  return record_comparison(Operation::equal, left, right);
}
template <class Left, class Right>
requires RecordedOperands<Left, Right>
constexpr RecordedCondition operator!=(const Left& left, const Right& right) {
  return record_comparison(Operation::not_equal, left, right);
}

// What the notation cannot express, each stopping the build with what it
// can: instantiated where a formula branches on a condition, applies
// another operator, assigns in place or passes a value to a function.
template <class...>
constexpr bool kNever = false;

enum class Refusal : std::uint8_t {
  branch,
  condition_as_value,
  three_way_comparison,
  power,
  other_operator,
  compound_assignment,
  function,
};

template <Refusal refusal, class... Operands>
struct Refused {
  static_assert(refusal != Refusal::branch || kNever<Operands...>,
                "a formula cannot branch on a condition (if, ?:, &&, ||, !): every step is "
                "computed for every input, and block::choose(condition, if_true, if_false) keeps "
                "one of two values");
  static_assert(refusal != Refusal::condition_as_value || kNever<Operands...>,
                "a comparison is a condition, not a value: block::choose(condition, if_true, "
                "if_false) takes it and gives one of its two values");
  static_assert(refusal != Refusal::three_way_comparison || kNever<Operands...>,
                "a formula compares with < <= > >= == and !=, each a condition that "
                "block::choose takes; <=> has no step");
  static_assert(refusal != Refusal::power || kNever<Operands...>,
                "^ is no power in a formula: a square is a product (e[0] * e[0]), a square root "
                "block::sqrt(x)");
  static_assert(refusal != Refusal::other_operator || kNever<Operands...>,
                "a formula's operators are + - * / and unary minus, and the comparisons < <= > "
                ">= == != that block::choose takes, of inputs, earlier steps and long double "
                "constants");
  static_assert(refusal != Refusal::compound_assignment || kNever<Operands...>,
                "a formula cannot assign in place (+= -= *= /=): name each step's result, as in "
                "auto q = e[1] / 100.0L;");
  static_assert(refusal != Refusal::function || kNever<Operands...>,
                "a formula cannot pass a value to a function or convert it to a number: its "
                "operations are + - * /, unary minus, the comparisons, block::abs, block::sqrt, "
                "block::round_to_integer, block::minimum, block::maximum and block::choose");
};

template <class T>
requires std::is_same_v<T, Extended>
constexpr Recorded::operator T() const {
  (void)Refused<Refusal::function, T>{};
  if (tape_ != nullptr) tape_->refused = true;
  return 0;
}

template <class T>
requires std::is_same_v<T, bool>
constexpr RecordedCondition::operator T() const {
  (void)Refused<Refusal::branch, T>{};
  if (tape_ != nullptr) tape_->refused = true;
  return false;
}

template <class Value>
concept RecordedOrCondition =
    std::is_same_v<Value, Recorded> || std::is_same_v<Value, RecordedCondition>;
template <class Left, class Right>
concept AnyRecordedOperands = RecordedOrCondition<Left> || RecordedOrCondition<Right>;
template <class Left, class Right>
concept ConditionOperands =
    std::is_same_v<Left, RecordedCondition> || std::is_same_v<Right, RecordedCondition>;

// A condition in arithmetic or compared again.
#define BLOCK_REFUSE_ON_CONDITION(op)                                                  \
  template <class Left, class Right>                                                   \
  requires ConditionOperands<Left, Right>                                              \
  constexpr Recorded operator op(const Left&, const Right&) {                          \
    return Refused<Refusal::condition_as_value, Left, Right>{}, Recorded(nullptr, {}); \
  }
BLOCK_REFUSE_ON_CONDITION(+)
BLOCK_REFUSE_ON_CONDITION(-)
BLOCK_REFUSE_ON_CONDITION(*)
BLOCK_REFUSE_ON_CONDITION(/)
BLOCK_REFUSE_ON_CONDITION(<)
BLOCK_REFUSE_ON_CONDITION(<=)
BLOCK_REFUSE_ON_CONDITION(>)
BLOCK_REFUSE_ON_CONDITION(>=)
BLOCK_REFUSE_ON_CONDITION(==)
BLOCK_REFUSE_ON_CONDITION(!=)
#undef BLOCK_REFUSE_ON_CONDITION

template <class Left, class Right>
requires AnyRecordedOperands<Left, Right>
constexpr int operator<=>(const Left&, const Right&) {
  return Refused<Refusal::three_way_comparison, Left, Right>{}, 0;
}
template <class Left, class Right>
requires AnyRecordedOperands<Left, Right>
constexpr Recorded operator^(const Left&, const Right&) {
  return Refused<Refusal::power, Left, Right>{}, Recorded(nullptr, {});
}

#define BLOCK_REFUSE_BINARY(op)                                                    \
  template <class Left, class Right>                                               \
  requires AnyRecordedOperands<Left, Right>                                        \
  constexpr Recorded operator op(const Left&, const Right&) {                      \
    return Refused<Refusal::other_operator, Left, Right>{}, Recorded(nullptr, {}); \
  }
BLOCK_REFUSE_BINARY(%)
BLOCK_REFUSE_BINARY(&)
BLOCK_REFUSE_BINARY(|)
BLOCK_REFUSE_BINARY(<<)
BLOCK_REFUSE_BINARY(>>)
#undef BLOCK_REFUSE_BINARY

template <class Left, class Right>
requires AnyRecordedOperands<Left, Right>
constexpr bool operator&&(const Left&, const Right&) {
  return Refused<Refusal::branch, Left, Right>{}, false;
}
template <class Left, class Right>
requires AnyRecordedOperands<Left, Right>
constexpr bool operator||(const Left&, const Right&) {
  return Refused<Refusal::branch, Left, Right>{}, false;
}
template <class Value>
requires RecordedOrCondition<Value>
constexpr bool operator!(const Value&) { return Refused<Refusal::branch, Value>{}, false; }
template <class Value>
requires std::is_same_v<Value, Recorded>
constexpr Recorded operator+(const Value& value) {
  return Refused<Refusal::other_operator, Value>{}, value;
}
template <class Value>
requires std::is_same_v<Value, Recorded>
constexpr Recorded operator~(const Value& value) {
  return Refused<Refusal::other_operator, Value>{}, value;
}
template <class Value>
requires std::is_same_v<Value, Recorded>
constexpr Recorded& operator++(Value& value) {
  return Refused<Refusal::other_operator, Value>{}, value;
}
template <class Value>
requires std::is_same_v<Value, Recorded>
constexpr Recorded operator++(Value& value, int) {
  return Refused<Refusal::other_operator, Value>{}, value;
}
template <class Value>
requires std::is_same_v<Value, Recorded>
constexpr Recorded& operator--(Value& value) {
  return Refused<Refusal::other_operator, Value>{}, value;
}
template <class Value>
requires std::is_same_v<Value, Recorded>
constexpr Recorded operator--(Value& value, int) {
  return Refused<Refusal::other_operator, Value>{}, value;
}

template <class Right>
constexpr Recorded& operator+=(Recorded& left, const Right&) {
  return Refused<Refusal::compound_assignment, Right>{}, left;
}
template <class Right>
constexpr Recorded& operator-=(Recorded& left, const Right&) {
  return Refused<Refusal::compound_assignment, Right>{}, left;
}
template <class Right>
constexpr Recorded& operator*=(Recorded& left, const Right&) {
  return Refused<Refusal::compound_assignment, Right>{}, left;
}
template <class Right>
constexpr Recorded& operator/=(Recorded& left, const Right&) {
  return Refused<Refusal::compound_assignment, Right>{}, left;
}

// The inputs of a formula being recorded.
class RecordedInputs {
 public:
  constexpr explicit RecordedInputs(Tape* tape) : tape_(tape) {}
  constexpr Recorded operator[](std::size_t pin) const {
    if (pin >= tape_->input_count) formula_reads_an_input_the_block_does_not_have();
    return Recorded(tape_, {Operand::Kind::input, static_cast<std::uint8_t>(pin), {}});
  }

 private:
  Tape* tape_;
};

}  // namespace block
