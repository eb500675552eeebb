// What a block folder writes: its pins, its steps and its description.
//
// A block's `block.h` includes this header and nothing else, and defines
//
//   struct Block : block::StandardPins<2> {   // or block::Pins<...>, block_pins.h
//     static constexpr char description[] = "what it computes, in words";
//     static constexpr const char* input_roles[] = {"the value", "the percentage"};  // optional
//     static constexpr auto formula(auto e) {
//       auto q = e[1] / 100.0L;               // one step: one x87 instruction
//       return e[0] * q;                      // the output (or block::outputs(a, b, ...))
//     }
//   };
//
// The formula is written once and read twice. The export code instantiates
// it over the caller's input area (block_calculation.h), so that Calculate
// is the straight-line x87 code of the steps as written. At compile time it
// is also instantiated over a recording value type (block_steps.h), which
// turns each operation into a step of the block's description: the host
// evaluates those steps with x87 instructions of its own and the test
// oracle with MPFR, so that a compiler that rewrote a step shows as a
// mismatch.
//
// A step is one operation of operations.h: + - * / of two operands, a
// unary minus, block::abs, block::sqrt, block::round_to_integer,
// block::minimum, block::maximum, or block::choose of a comparison
// (< <= > >= == !=) and two values. An operand is an input `e[i]`, an
// earlier step, or a constant. A constant is an extended value: a long
// double literal (0.999L is the extended value nearest to 0.999), a
// hexadecimal long double literal (0x1.ffp-1L), or its ten bytes,
// block::constant({...}). A double, float or integer constant is a
// compile-time error: it would be rounded to 53 or 24 bits first, or
// converted at run time; one widened on the way (static_cast<long
// double>(0.1)) fails the tests' constants check. So is anything else done
// with a value (another operator, a branch, +=, a function call), each
// with what the notation takes. Arithmetic on two constants is no step:
// the recording computes it at compile time, the compiled Calculate may at
// run time under the caller's rounding. Write the result as one constant
// (the tests count Calculate's operations against the steps).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "block_calculation.h"
#include "block_contract.h"
#include "block_pins.h"
#include "block_steps.h"
#include "operations.h"

namespace block {

template <class T>
constexpr bool kIsNotationValue = std::is_same_v<T, Recorded> || std::is_same_v<T, Value>;

// An operation of one value; of a constant it would be a constant, which
// the formula writes as such.
template <Operation operation, class T>
constexpr auto apply_to_one(const T& value) {
  static_assert(kIsNotationValue<T>,
                "block::abs, block::sqrt and block::round_to_integer take an input or a step: "
                "of a constant, write the result as a constant");
  if constexpr (std::is_same_v<T, Recorded>) {
    return record_step(operation, value);
  } else if constexpr (std::is_same_v<T, Value>) {
    return Value{x87_code::on_top<operation>(value.x)};
  } else {
    return value;
  }
}

template <Operation operation, class Left, class Right>
constexpr auto apply_to_two(const Left& left, const Right& right) {
  if constexpr (std::is_same_v<Left, Recorded> || std::is_same_v<Right, Recorded>) {
    return record_step(operation, left, right);
  } else {
    static_assert(kIsNotationValue<Left> || kIsNotationValue<Right>,
                  "block::minimum and block::maximum of two constants are a constant: write "
                  "the result as one");
    return Value{x87_code::sequence<operation>(extended_of(left), extended_of(right))};
  }
}

// |x|: the sign bit cleared, of any encoding; exact, raises nothing.
template <class T>
constexpr auto abs(const T& value) {
  return apply_to_one<Operation::absolute>(value);
}

// The square root, rounded once under the caller's precision and rounding.
template <class T>
constexpr auto sqrt(const T& value) {
  return apply_to_one<Operation::square_root>(value);
}

// The integer the caller's rounding control rounds to (to nearest even,
// down, up or toward zero).
template <class T>
constexpr auto round_to_integer(const T& value) {
  return apply_to_one<Operation::round_to_integer>(value);
}

// IEEE 754 minimum and maximum: a NaN operand gives a quiet NaN (of two
// NaNs, the one the arithmetic steps give), -0 is below +0, and only a
// signalling NaN (or an unsupported encoding) raises invalid.
template <class Left, class Right>
constexpr auto minimum(const Left& left, const Right& right) {
  return apply_to_two<Operation::minimum>(left, right);
}
template <class Left, class Right>
constexpr auto maximum(const Left& left, const Right& right) {
  return apply_to_two<Operation::maximum>(left, right);
}

template <class T>
constexpr bool kIsCondition = std::is_same_v<T, RecordedCondition>;
template <Operation comparison>
constexpr bool kIsCondition<Condition<comparison>> = true;

// One of two values, without a branch: both are computed for every input,
// as every step is, and a conditional move keeps if_true where the
// comparison holds, else if_false. A NaN makes every comparison false but
// !=.
template <class C, class IfTrue, class IfFalse>
constexpr auto choose(const C& condition, const IfTrue& if_true, const IfFalse& if_false) {
  // Said once, by the recording: the compiled instantiation passes a value.
  static_assert(kIsCondition<C> || std::is_same_v<C, Value>,
                "block::choose takes a comparison of values first (e[0] < e[1]), then the value "
                "for true and the value for false");
  if constexpr (std::is_same_v<C, RecordedCondition>) {
    return record_choice(condition, if_true, if_false);
  } else if constexpr (kIsCondition<C>) {
    return choose_calculated(condition, extended_of(if_true), extended_of(if_false));
  } else {
    return if_true;
  }
}

// Several outputs, in pin order: return block::outputs(sum, difference);
template <class... Values>
constexpr auto outputs(const Values&... values) {
  if constexpr ((std::is_same_v<Values, Recorded> || ...)) {
    Tape* tape = tape_of(values...);
    return std::array<Recorded, sizeof...(Values)>{Recorded(tape, operand_of(values))...};
  } else {
    // The recording of the same formula has checked every value.
    return std::array<Extended, sizeof...(Values)>{extended_of(values)...};
  }
}

// A worked example of a block's own, optional (static constexpr
// block::Example examples[] = {...}): the inputs as blockhost calc takes
// them, separated by spaces; each output as the 20 hex digits of its stored
// bytes, sign and exponent first (3FFF8000000000000000 is 1), under 64-bit
// precision, rounding to nearest, exceptions masked; and where that figure
// comes from.
struct Example {
  const char* inputs;
  const char* outputs;
  const char* source;
};

// ---------------------------------------------------------------------------
// What the build knows of a block: its checked pins and recorded steps.

// How many values a formula returns: one, or the size of block::outputs(...).
template <class Result>
struct OutputCount : std::integral_constant<std::size_t, 1> {};
template <class Value, std::size_t count>
struct OutputCount<std::array<Value, count>> : std::integral_constant<std::size_t, count> {};

template <class Value>
constexpr std::array<Operand, 1> operands_of_result(const Value& value) {
  return {operand_of(value)};
}
template <class Value, std::size_t count>
constexpr std::array<Operand, count> operands_of_result(const std::array<Value, count>& values) {
  std::array<Operand, count> operands{};
  for (std::size_t j = 0; j < count; ++j) operands[j] = operand_of(values[j]);
  return operands;
}

template <std::size_t output_count>
struct Recording {
  Tape tape;
  std::array<Operand, output_count> outputs;
};

// Runs the formula over recorded inputs.
template <class B, std::size_t input_count, std::size_t output_count>
constexpr Recording<output_count> record_formula(std::size_t stop_at_step = 255) {
  Recording<output_count> recording{};
  recording.tape.input_count = input_count;
  recording.tape.stop_at_step = stop_at_step;
  recording.outputs = operands_of_result(B::formula(RecordedInputs(&recording.tape)));
  return recording;
}

// The first step whose result feeds no later step and no output, or the
// step count. A step whose result goes nowhere would be carried out by one
// evaluation and dropped by another.
template <std::size_t output_count>
constexpr std::size_t first_unused_step(const Recording<output_count>& recording) {
  if (recording.tape.refused) return recording.tape.step_count;
  for (std::size_t step = 0; step < recording.tape.step_count; ++step) {
    bool used = false;
    const auto uses = [&](const Operand& operand) {
      return operand.kind == Operand::Kind::step && operand.index == step;
    };
    for (std::size_t later = step + 1; later < recording.tape.step_count; ++later) {
      const Step& other = recording.tape.steps[later];
      used = used || uses(other.left) || uses(other.right) || uses(other.condition);
    }
    for (const Operand& output : recording.outputs) used = used || uses(output);
    if (!used) return step;
  }
  return recording.tape.step_count;
}

// Instantiated for a step whose result is never used; the instantiation
// note names it: StepResultIsNeverUsed<its position, counting from 1, its
// operation>.
template <std::size_t position, Operation operation>
struct StepResultIsNeverUsed {
  static_assert(kNever<StepResultIsNeverUsed>,
                "a step's result is never used: every step feeds a later step or an output (the "
                "step: StepResultIsNeverUsed<position, counting from 1, operation> in the "
                "instantiation note)");
};

// Instantiated to compare the number of values the formula returns with the
// number of outputs; the note shows both.
template <std::size_t returned, std::size_t outputs>
struct CheckedOutputCount {
  static_assert(returned == outputs,
                "the formula returns another number of values than the block has outputs "
                "(CheckedOutputCount<values returned, outputs> in the instantiation note)");
};

template <class B>
struct Definition {
  using InputNames = typename B::input_names;
  using OutputNames = typename B::output_names;
  static_assert(
      sizeof(CheckedPinCounts<InputNames::count, OutputNames::count, B::longest_pin_name>) > 0);
  static constexpr bool counts_ok =
      InputNames::count <= 255 && OutputNames::count >= 1 && OutputNames::count <= 255;
  static constexpr bool limit_ok = B::longest_pin_name >= 1 && B::longest_pin_name <= 255;
  // What the library reports, within what a count byte holds once the
  // assertions above have said what is wrong.
  static constexpr std::size_t input_count = std::min<std::size_t>(InputNames::count, 255);
  static constexpr std::size_t output_count = std::min<std::size_t>(OutputNames::count, 255);

  // Names are checked once the counts and the limit are right: past 255
  // pins, or under a limit that is wrong, each name would only add to the
  // one reason.
  using CheckedInputs =
      std::conditional_t<counts_ok && limit_ok,
                         CheckedPinList<PinKind::input, B::longest_pin_name, InputNames,
                                        std::make_index_sequence<InputNames::count>>,
                         UncheckedPinList>;
  using CheckedOutputs =
      std::conditional_t<counts_ok && limit_ok,
                         CheckedPinList<PinKind::output, B::longest_pin_name, OutputNames,
                                        std::make_index_sequence<OutputNames::count>>,
                         UncheckedPinList>;
  static_assert(sizeof(CheckedInputs) > 0 && sizeof(CheckedOutputs) > 0);

  // The library's longest name follows from its pins.
  static constexpr std::size_t name_width =
      std::max(longest_name(InputNames::views), longest_name(OutputNames::views));
  static constexpr auto input_pin_names = pin_names<name_width>(InputNames::views);
  static constexpr auto output_pin_names = pin_names<name_width>(OutputNames::views);

  static constexpr std::size_t returned =
      OutputCount<decltype(B::formula(RecordedInputs(nullptr)))>::value;
  static_assert(sizeof(CheckedOutputCount<returned, output_count>) > 0);
  // Recorded only when the formula fits the pins, so that a wrong count is
  // reported once.
  static constexpr Recording<output_count> recording = [] {
    if constexpr (counts_ok && returned == output_count) {
      return record_formula<B, input_count, output_count>();
    } else {
      return Recording<output_count>{};
    }
  }();
  // A recording that failed has been reported; its steps are not looked at.
  static constexpr bool recorded = requires {
    typename std::integral_constant<std::size_t, recording.tape.step_count>;
  };
  static constexpr std::size_t unused_step = [] {
    if constexpr (recorded) {
      return first_unused_step(recording);
    } else {
      return std::size_t{0};
    }
  }();
  static_assert([] {
    if constexpr (!recorded || unused_step == recording.tape.step_count) {
      return true;
    } else {
      return sizeof(StepResultIsNeverUsed<unused_step + 1,
                                          recording.tape.steps[unused_step].operation>) > 0;
    }
  }());
  // Recorded again up to the unused step and stopped there, so that the
  // compiler's trace of the evaluation gives the formula's line.
  static constexpr auto unused_step_trace = [] {
    if constexpr (!recorded || unused_step == recording.tape.step_count) {
      return recording;
    } else {
      return record_formula<B, input_count, output_count>(unused_step);
    }
  }();
  static_assert(sizeof(unused_step_trace) > 0);
  static constexpr auto steps = [] {
    std::array<Step, recorded ? recording.tape.step_count : 0> steps{};
    for (std::size_t i = 0; i < steps.size(); ++i) steps[i] = recording.tape.steps[i];
    return steps;
  }();
  static constexpr std::array<Operand, output_count> outputs = recording.outputs;

  static_assert(sizeof(B::description) > 1, "a block describes what it computes, in words");
  // What each input is ("the percentage"), if the block says: a host shows
  // it to whoever names the columns that feed the pins.
  static constexpr bool describes_inputs = requires { B::input_roles; };
  static_assert(
      [] {
        if constexpr (describes_inputs) {
          return std::size(B::input_roles) == input_count;
        } else {
          return true;
        }
      }(),
      "input_roles says what each input is: one text per input pin, in pin order");
};

}  // namespace block

// The library's functions of the same names, refused with the notation's
// spelling of each. They take only a formula's values, so that nothing else
// that includes this header sees them; the recording says why, once.
namespace block {
template <class... T>
concept AnyNotationValue = (kIsNotationValue<T> || ...);
template <class... T>
constexpr bool kAnyRecorded = (std::is_same_v<T, Recorded> || ...);
}  // namespace block

#define BLOCK_REFUSE_LIBRARY_FUNCTION(name, parameters, arguments, sentence) \
  template <class... T>                                                      \
  requires block::AnyNotationValue<T...>                                     \
  constexpr auto name(const T&... parameters) {                              \
    static_assert(!block::kAnyRecorded<T...>, sentence);                     \
    return (arguments, ...);                                                 \
  }
#define BLOCK_TRANSCENDENTAL                                                                 \
  "the notation has no transcendental functions: the processor's own instructions for them " \
  "are not correctly rounded and differ between processors, so no exact reference fixes "    \
  "their result"
namespace std {
BLOCK_REFUSE_LIBRARY_FUNCTION(sqrt, value, value,
                              "std::sqrt is a library function: the notation's square root is "
                              "block::sqrt(x), FSQRT rounded under the caller's settings")
BLOCK_REFUSE_LIBRARY_FUNCTION(sqrtl, value, value,
                              "sqrtl is a library function: the notation's square root is "
                              "block::sqrt(x)")
BLOCK_REFUSE_LIBRARY_FUNCTION(abs, value, value,
                              "std::abs is a library function: the notation's absolute value "
                              "is block::abs(x)")
BLOCK_REFUSE_LIBRARY_FUNCTION(fabs, value, value,
                              "std::fabs is a library function: the notation's absolute value "
                              "is block::abs(x)")
BLOCK_REFUSE_LIBRARY_FUNCTION(min, values, values,
                              "std::min is a library function: the notation's minimum is "
                              "block::minimum(a, b)")
BLOCK_REFUSE_LIBRARY_FUNCTION(fmin, values, values,
                              "std::fmin is a library function: the notation's minimum is "
                              "block::minimum(a, b)")
BLOCK_REFUSE_LIBRARY_FUNCTION(max, values, values,
                              "std::max is a library function: the notation's maximum is "
                              "block::maximum(a, b)")
BLOCK_REFUSE_LIBRARY_FUNCTION(fmax, values, values,
                              "std::fmax is a library function: the notation's maximum is "
                              "block::maximum(a, b)")
BLOCK_REFUSE_LIBRARY_FUNCTION(clamp, values, values,
                              "std::clamp is a library function: the notation's limiter is "
                              "block::minimum(block::maximum(x, low), high)")
BLOCK_REFUSE_LIBRARY_FUNCTION(hypot, values, values,
                              "std::hypot is a library function: in the notation it is "
                              "block::sqrt(a * a + b * b)")
BLOCK_REFUSE_LIBRARY_FUNCTION(round, value, value,
                              "std::round is a library function: the notation rounds with "
                              "block::round_to_integer(x), under the caller's rounding control")
BLOCK_REFUSE_LIBRARY_FUNCTION(rint, value, value,
                              "std::rint is a library function: the notation rounds with "
                              "block::round_to_integer(x), under the caller's rounding control")
BLOCK_REFUSE_LIBRARY_FUNCTION(nearbyint, value, value,
                              "std::nearbyint is a library function: the notation rounds with "
                              "block::round_to_integer(x), under the caller's rounding control")
BLOCK_REFUSE_LIBRARY_FUNCTION(floor, value, value,
                              "std::floor is a library function: the notation rounds with "
                              "block::round_to_integer(x), under the caller's rounding control")
BLOCK_REFUSE_LIBRARY_FUNCTION(ceil, value, value,
                              "std::ceil is a library function: the notation rounds with "
                              "block::round_to_integer(x), under the caller's rounding control")
BLOCK_REFUSE_LIBRARY_FUNCTION(trunc, value, value,
                              "std::trunc is a library function: the notation rounds with "
                              "block::round_to_integer(x), under the caller's rounding control")
// <algorithm>'s min, max and clamp take one type: these are as specialized
// and more constrained, so that they are the ones chosen.
template <class T>
requires block::kIsNotationValue<T>
constexpr T min(const T& a, const T&) {
  static_assert(!block::kAnyRecorded<T>,
                "std::min is a library function: the notation's minimum is block::minimum(a, b)");
  return a;
}
template <class T>
requires block::kIsNotationValue<T>
constexpr T max(const T& a, const T&) {
  static_assert(!block::kAnyRecorded<T>,
                "std::max is a library function: the notation's maximum is block::maximum(a, b)");
  return a;
}
template <class T>
requires block::kIsNotationValue<T>
constexpr T clamp(const T& value, const T&, const T&) {
  static_assert(!block::kAnyRecorded<T>,
                "std::clamp is a library function: the notation's limiter is "
                "block::minimum(block::maximum(x, low), high)");
  return value;
}
BLOCK_REFUSE_LIBRARY_FUNCTION(pow, values, values, BLOCK_TRANSCENDENTAL)
BLOCK_REFUSE_LIBRARY_FUNCTION(exp, values, values, BLOCK_TRANSCENDENTAL)
BLOCK_REFUSE_LIBRARY_FUNCTION(exp2, values, values, BLOCK_TRANSCENDENTAL)
BLOCK_REFUSE_LIBRARY_FUNCTION(log, values, values, BLOCK_TRANSCENDENTAL)
BLOCK_REFUSE_LIBRARY_FUNCTION(log2, values, values, BLOCK_TRANSCENDENTAL)
BLOCK_REFUSE_LIBRARY_FUNCTION(log10, values, values, BLOCK_TRANSCENDENTAL)
BLOCK_REFUSE_LIBRARY_FUNCTION(sin, values, values, BLOCK_TRANSCENDENTAL)
BLOCK_REFUSE_LIBRARY_FUNCTION(cos, values, values, BLOCK_TRANSCENDENTAL)
BLOCK_REFUSE_LIBRARY_FUNCTION(tan, values, values, BLOCK_TRANSCENDENTAL)
BLOCK_REFUSE_LIBRARY_FUNCTION(atan, values, values, BLOCK_TRANSCENDENTAL)
BLOCK_REFUSE_LIBRARY_FUNCTION(atan2, values, values, BLOCK_TRANSCENDENTAL)
}  // namespace std
#undef BLOCK_TRANSCENDENTAL
#undef BLOCK_REFUSE_LIBRARY_FUNCTION
