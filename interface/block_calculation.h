// A formula's values in the compiled Calculate: each operation as the x87
// instruction, or fixed sequence, of its row in operations.h. Arithmetic and
// sign changes are the compiler's own (the build forbids it to regroup or
// rewrite them); the other operations are inline assembly, so that no
// compiler turns a square root into a library call, a choice into a branch
// or two equal steps into one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "block_contract.h"
#include "block_steps.h"
#include "operations.h"

namespace block {

// A value of the formula as Calculate computes it. A formula may still pass
// one where a long double is taken: the recording of the same formula
// refuses that with its reason.
struct Value {
  Extended x;
  operator Extended() const { return x; }
};

template <class T>
constexpr bool kIsCalculatedValue = std::is_same_v<T, Value>;

template <class T>
Extended extended_of(const T& value) {
  if constexpr (std::is_same_v<T, Value>) {
    return value.x;
  } else {
    return static_cast<Extended>(value);
  }
}

template <class Left, class Right>
concept CalculatedOperands = kIsCalculatedValue<Left> || kIsCalculatedValue<Right>;

template <class Left, class Right>
requires CalculatedOperands<Left, Right> Value operator+(const Left& left, const Right& right) {
  return {extended_of(left) + extended_of(right)};
}
template <class Left, class Right>
requires CalculatedOperands<Left, Right> Value operator-(const Left& left, const Right& right) {
  return {extended_of(left) - extended_of(right)};
}
template <class Left, class Right>
requires CalculatedOperands<Left, Right> Value operator*(const Left& left, const Right& right) {
  return {extended_of(left) * extended_of(right)};
}
template <class Left, class Right>
requires CalculatedOperands<Left, Right> Value operator/(const Left& left, const Right& right) {
  return {extended_of(left) / extended_of(right)};
}
inline Value operator-(const Value& value) { return {-value.x}; }

// A comparison: its operands, compared where a choice takes it.
template <Operation comparison>
struct Condition {
  Extended left, right;
  // The recording refuses a branch on a condition; this only keeps the
  // compiled instantiation quiet about it.
  explicit operator bool() const { return false; }
};

#define BLOCK_CALCULATED_COMPARISON(op, operation)                         \
  template <class Left, class Right>                                       \
  requires CalculatedOperands<Left, Right> Condition<Operation::operation> \
  operator op(const Left& left, const Right& right) {                      \
    return {extended_of(left), extended_of(right)};                        \
  }
BLOCK_CALCULATED_COMPARISON(<, less)
BLOCK_CALCULATED_COMPARISON(<=, less_equal)
BLOCK_CALCULATED_COMPARISON(>, greater)
BLOCK_CALCULATED_COMPARISON(>=, greater_equal)
BLOCK_CALCULATED_COMPARISON(==, equal)
BLOCK_CALCULATED_COMPARISON(!=, not_equal)
#undef BLOCK_CALCULATED_COMPARISON

namespace x87_code {

// One instruction on ST(0).
template <Operation operation>
Extended on_top(Extended value) {
  static_assert(facts_of(operation).form == Form::on_top);
  if constexpr (operation == Operation::negate) {
    return -value;
  } else if constexpr (operation == Operation::absolute) {
    asm volatile("fabs" : "+t"(value));
  } else if constexpr (operation == Operation::square_root) {
    asm volatile("fsqrt" : "+t"(value));
  } else if constexpr (operation == Operation::round_to_integer) {
    asm volatile("frndint" : "+t"(value));
  } else {
    static_assert(operation == Operation::negate, "an on_top operation without its instruction");
  }
  return value;
}

// minimum and maximum: the sequence of their rows, byte for byte (the
// contract tests compare the compiled code with it). It pushes three values
// beyond its two operands and writes AX.
#define BLOCK_EXTREME_SEQUENCE(tie_copy, tie_move, take_b) \
  "fxam\n\t"                                               \
  "fnstsw %%ax\n\t"                                        \
  "testb $2, %%ah\n\t"                                     \
  "fld " tie_copy                                          \
  "\n\t"                                                   \
  "fcmovne " tie_move                                      \
  ", %%st\n\t"                                             \
  "fxch %%st(1)\n\t"                                       \
  "fucomi %%st(2), %%st\n\t"                               \
  "fldz\n\t"                                               \
  "fcmovu %%st(1), %%st\n\t"                               \
  "fldz\n\t"                                               \
  "fcmovu %%st(4), %%st\n\t"                               \
  "faddp %%st, %%st(1)\n\t"                                \
  "fxch %%st(1)\n\t"                                       \
  "fcmove %%st(2), %%st\n\t" take_b                        \
  " %%st(3), %%st\n\t"                                     \
  "fcmovu %%st(1), %%st\n\t"                               \
  "fstp %%st(1)\n\t"                                       \
  "fstp %%st(1)\n\t"                                       \
  "fstp %%st(1)"

template <Operation operation>
Extended sequence(Extended a, Extended b) {
  Extended result;
  if constexpr (operation == Operation::minimum) {
    asm volatile(BLOCK_EXTREME_SEQUENCE("%%st(1)", "%%st(1)", "fcmovnbe")
                 : "=t"(result)
                 : "0"(a), "u"(b)
                 : "st(1)", "st(2)", "st(3)", "st(4)", "ax", "cc");
  } else if constexpr (operation == Operation::maximum) {
    asm volatile(BLOCK_EXTREME_SEQUENCE("%%st(0)", "%%st(2)", "fcmovb")
                 : "=t"(result)
                 : "0"(a), "u"(b)
                 : "st(1)", "st(2)", "st(3)", "st(4)", "ax", "cc");
  } else {
    static_assert(operation == Operation::minimum, "a sequence without its instructions");
  }
  return result;
}
#undef BLOCK_EXTREME_SEQUENCE

// The choice: ST(0) = the compare's first operand, compared with the
// second, then exchanged with the value for false, which the moves of the
// comparison's row replace by the value for true.
template <Operation comparison>
Extended choose(Extended first, Extended second, Extended if_true, Extended if_false) {
  Extended result;
  if constexpr (comparison == Operation::greater || comparison == Operation::less) {
    asm volatile("fcomi %2, %%st\n\tfxch %%st(1)\n\tfcmovnbe %3, %%st\n\tfstp %%st(1)"
                 : "=&t"(result)
                 : "0"(first), "f"(second), "f"(if_true), "u"(if_false)
                 : "st(1)", "cc");
  } else if constexpr (comparison == Operation::greater_equal ||
                       comparison == Operation::less_equal) {
    asm volatile("fcomi %2, %%st\n\tfxch %%st(1)\n\tfcmovnb %3, %%st\n\tfstp %%st(1)"
                 : "=&t"(result)
                 : "0"(first), "f"(second), "f"(if_true), "u"(if_false)
                 : "st(1)", "cc");
  } else if constexpr (comparison == Operation::equal) {
    asm volatile(
        "fucomi %2, %%st\n\tfxch %%st(1)\n\tfcmove %3, %%st\n\tfcmovu %5, %%st\n\tfstp %%st(1)"
        : "=&t"(result)
        : "0"(first), "f"(second), "f"(if_true), "u"(if_false), "f"(if_false)
        : "st(1)", "cc");
  } else if constexpr (comparison == Operation::not_equal) {
    asm volatile(
        "fucomi %2, %%st\n\tfxch %%st(1)\n\tfcmovne %3, %%st\n\tfcmovu %3, %%st\n\tfstp %%st(1)"
        : "=&t"(result)
        : "0"(first), "f"(second), "f"(if_true), "u"(if_false)
        : "st(1)", "cc");
  } else {
    static_assert(comparison == Operation::equal, "a comparison without its instructions");
  }
  return result;
}

}  // namespace x87_code

template <Operation comparison>
Value choose_calculated(const Condition<comparison>& condition, Extended if_true,
                        Extended if_false) {
  if constexpr (facts_of(comparison).comparison.swapped) {
    return {x87_code::choose<comparison>(condition.right, condition.left, if_true, if_false)};
  } else {
    return {x87_code::choose<comparison>(condition.left, condition.right, if_true, if_false)};
  }
}

// The caller's input area: input i at bytes 10*i .. 10*i+9. Indexing loads
// that one value, so a formula reads only the inputs it names.
class InputArea {
 public:
  explicit InputArea(const std::uint8_t* area) : area_(area) {}

  Value operator[](std::size_t pin) const {
    return {*reinterpret_cast<const UnalignedExtended*>(area_ + kAreaStride * pin)};
  }

 private:
  const std::uint8_t* area_;
};

}  // namespace block
