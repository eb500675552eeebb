// What a block folder writes: its pins, its steps and its description.
//
// A block's `block.h` includes this header and nothing else, and defines
//
//   struct Block : block::StandardPins<2> {   // or block::Pins<...>, below
//     static constexpr char description[] = "what it computes, in words";
//     static constexpr auto formula(auto e) {
//       auto q = e[1] / 100.0L;               // one step: one x87 instruction
//       return e[0] * q;                      // the output (or block::outputs(a, b, ...))
//     }
//   };
//
// The formula is written once and read twice. The export code instantiates
// it over the caller's input area, so that Calculate is the straight-line
// x87 code of the steps as written (the build forbids the compiler to
// regroup or rewrite them). At compile time it is also instantiated over a
// recording value type, which turns each operation into a step of the
// block's description: the host evaluates those steps with x87 instructions
// of its own and the test oracle with MPFR, so that a compiler that rewrote
// a step shows as a mismatch.
//
// A step is one of + - * / with two operands, or a unary minus (a sign
// change, exact) with one, each an input `e[i]`, an earlier step, or a
// constant. A constant is an extended value: a long double
// literal (0.999L is the extended value nearest to 0.999), a hexadecimal
// long double literal (0x1.ffp-1L), or its ten bytes, block::constant({...}).
// A double, float or integer constant is a compile-time error: it would be
// rounded to 53 or 24 bits first, or converted at run time; one widened on
// the way (static_cast<long double>(0.1)) fails the tests' constants check.
// So is anything else done with a recorded value (a comparison, another
// operator, +=, a function call), each with what the notation takes.
// Arithmetic on two constants is no step: the recording computes it at
// compile time, the compiled Calculate may at run time under the caller's
// rounding. Write the result as one constant (the tests count Calculate's
// arithmetic instructions against the steps).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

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
// Pins

// A pin name as a template argument, so that a name that breaks a rule is
// reported with its text.
template <std::size_t capacity>
struct PinText {
  char text[capacity] = {};
  std::size_t length = 0;

  constexpr PinText(const char (&literal)[capacity]) {
    for (std::size_t i = 0; i < capacity; ++i) text[i] = literal[i];
    while (length + 1 < capacity && text[length] != '\0') ++length;
  }
  constexpr bool printable_ascii() const {
    for (std::size_t i = 0; i < length; ++i) {
      if (text[i] < 0x20 || text[i] > 0x7E) return false;
    }
    return true;
  }
};

// A pin name as the build reads it.
struct NameView {
  const char* text;
  std::size_t length;
};

template <PinText... names>
struct PinList {
  static constexpr std::size_t count = sizeof...(names);
  static constexpr std::array<NameView, count> views = {NameView{names.text, names.length}...};
};

// A block's pins: Pins<PinList<"X", "Y">, PinList<"Sum", "Diff">>. Names are
// 1 to `longest_pin_name` printable ASCII characters, not blank, with no
// space at either end, and no two inputs (or two outputs) share one; a
// block that needs longer names than the 2 that hosts may rely on says so
// by declaring
//   static constexpr std::size_t longest_pin_name = 8;   // at most 255
template <class InputNames, class OutputNames>
struct Pins {
  using input_names = InputNames;
  using output_names = OutputNames;
  static constexpr std::size_t longest_pin_name = kLongestPinName;
};

// "E" and the pin's index, exactly as long as it needs to be.
template <std::size_t pin>
constexpr auto standard_input_name = [] {
  constexpr std::size_t digits = pin >= 100 ? 3 : pin >= 10 ? 2 : 1;
  char text[digits + 2] = {'E'};
  std::size_t at = 1;
  if (pin >= 100) text[at++] = static_cast<char>('0' + pin / 100);
  if (pin >= 10) text[at++] = static_cast<char>('0' + pin / 10 % 10);
  text[at] = static_cast<char>('0' + pin % 10);
  return PinText<digits + 2>(text);
}();

template <class Indexes>
struct StandardInputNames;
template <std::size_t... pin>
struct StandardInputNames<std::index_sequence<pin...>> {
  using type = PinList<standard_input_name<pin>...>;
};

// Inputs named E and their zero-based index ("E0", "E1", ...), and the one
// output named "A".
template <std::size_t input_count>
struct StandardPins
    : Pins<typename StandardInputNames<std::make_index_sequence<input_count>>::type, PinList<"A">> {
};

enum class PinKind : std::uint8_t { input, output };

// The first rule a pin name breaks, in the order they are checked.
enum class PinNameFault : std::uint8_t {
  none,
  nul_inside,
  empty,
  not_ascii,
  blank,
  space_at_either_end,
  too_long,
  same_as_earlier_pin,
};

template <std::size_t capacity, std::size_t count>
constexpr PinNameFault pin_name_fault(const PinText<capacity>& name, std::size_t limit,
                                      const std::array<NameView, count>& list, std::size_t index) {
  // A literal's length is its capacity less the terminator; a NUL before
  // that would cut the name short without a word.
  if (name.length + 1 < capacity) return PinNameFault::nul_inside;
  if (name.length == 0) return PinNameFault::empty;
  if (!name.printable_ascii()) return PinNameFault::not_ascii;
  if (std::all_of(name.text, name.text + name.length, [](char c) { return c == ' '; })) {
    return PinNameFault::blank;
  }
  if (name.text[0] == ' ' || name.text[name.length - 1] == ' ') {
    return PinNameFault::space_at_either_end;
  }
  if (name.length > limit) return PinNameFault::too_long;
  for (std::size_t earlier = 0; earlier < index; ++earlier) {
    if (std::equal(name.text, name.text + name.length, list[earlier].text,
                   list[earlier].text + list[earlier].length)) {
      return PinNameFault::same_as_earlier_pin;
    }
  }
  return PinNameFault::none;
}

// Instantiated for the first pin of a list that breaks a rule, so that each
// fault is reported once, and the compiler's "in instantiation of" line
// names the pin: CheckedPinName<input or output, pin index, its text, its
// length, the limit, the fault>.
template <PinKind kind, std::size_t index, PinText name, std::size_t length, std::size_t limit,
          PinNameFault fault>
struct CheckedPinName {
  static_assert(fault != PinNameFault::nul_inside,
                "a pin name holds a NUL character, which would end it there (the pin: "
                "CheckedPinName<kind, index, name, length, limit, fault> in the instantiation "
                "note)");
  static_assert(fault != PinNameFault::empty,
                "a pin name is empty (the pin: CheckedPinName<kind, index, name, length, limit, "
                "fault> in the instantiation note)");
  static_assert(fault != PinNameFault::not_ascii,
                "a pin name must be printable 7-bit ASCII (the pin: CheckedPinName<kind, index, "
                "name, length, limit, fault> in the instantiation note)");
  static_assert(fault != PinNameFault::blank,
                "a pin name is blank: it needs a character other than a space (the pin: "
                "CheckedPinName<kind, index, name, length, limit, fault> in the instantiation "
                "note)");
  static_assert(fault != PinNameFault::space_at_either_end,
                "a pin name begins or ends with a space, which a host's list would not show (the "
                "pin: CheckedPinName<kind, index, name, length, limit, fault> in the "
                "instantiation note)");
  static_assert(fault != PinNameFault::too_long,
                "a pin name is longer than the block allows (the pin: CheckedPinName<kind, index, "
                "name, length, limit, fault> in the instantiation note); a block whose hosts take "
                "longer names declares static constexpr std::size_t longest_pin_name = N; "
                "(N <= 255)");
  static_assert(fault != PinNameFault::same_as_earlier_pin,
                "two inputs or two outputs have the same name, and a host tells pins apart by "
                "name (the second of them: CheckedPinName<kind, index, name, length, limit, "
                "fault> in the instantiation note)");
};

// The text of the pin at `index` of a list, or an empty text past its end.
template <std::size_t index, PinText... names>
constexpr auto pin_text_at() {
  if constexpr (index >= sizeof...(names)) {
    return PinText<1>("");
  } else {
    return []<PinText first, PinText... rest>(PinList<first, rest...>) {
      if constexpr (index == 0) {
        return first;
      } else {
        return pin_text_at<index - 1, rest...>();
      }
    }
    (PinList<names...>{});
  }
}

template <PinKind kind, std::size_t limit, class Names, class Indexes>
struct CheckedPinList;
template <PinKind kind, std::size_t limit, PinText... names, std::size_t... index>
struct CheckedPinList<kind, limit, PinList<names...>, std::index_sequence<index...>> {
  static constexpr std::size_t count = sizeof...(names);
  static constexpr std::array<PinNameFault, count> faults = {
      pin_name_fault(names, limit, PinList<names...>::views, index)...};
  static constexpr std::size_t first_fault = static_cast<std::size_t>(
      std::find_if(faults.begin(), faults.end(),
                   [](PinNameFault fault) { return fault != PinNameFault::none; }) -
      faults.begin());
  static constexpr auto name = pin_text_at<first_fault, names...>();
  static constexpr PinNameFault fault =
      first_fault < count ? faults[first_fault] : PinNameFault::none;
  static_assert(sizeof(CheckedPinName<kind, first_fault, name, name.length, limit, fault>) > 0);
};
// No pin names to check: a list past 255 pins has been refused by its count.
struct UncheckedPinList {};

// Instantiated to check the pin counts and the name limit, before anything
// else of a block.
template <std::size_t inputs, std::size_t outputs, std::size_t longest_pin_name>
struct CheckedPinCounts {
  static_assert(inputs <= 255 && outputs <= 255, "a block has at most 255 pins of each kind");
  static_assert(outputs >= 1, "a block has at least one output");
  static_assert(longest_pin_name >= 1 && longest_pin_name <= 255,
                "longest_pin_name is 1 to 255: the length byte of a short string");
};

// The longest name of a list.
template <std::size_t count>
constexpr std::size_t longest_name(const std::array<NameView, count>& views) {
  std::size_t longest = 0;
  for (const NameView& view : views) longest = std::max(longest, view.length);
  return longest;
}

// A pin's short string as constant data of the library: the length byte,
// then the characters, no terminator.
template <std::size_t width>
struct PinName {
  std::uint8_t length = 0;
  char chars[width] = {};
};

template <std::size_t width, std::size_t count>
constexpr std::array<PinName<width>, count> pin_names(const std::array<NameView, count>& views) {
  std::array<PinName<width>, count> table{};
  for (std::size_t pin = 0; pin < count; ++pin) {
    table[pin].length = static_cast<std::uint8_t>(views[pin].length);
    for (std::size_t i = 0; i < views[pin].length; ++i) table[pin].chars[i] = views[pin].text[i];
  }
  return table;
}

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
};

void formula_constant_is_not_a_finite_or_infinite_extended_value();  // never defined
void formula_reads_an_input_the_block_does_not_have();               // never defined
void formula_has_more_than_255_steps();                              // never defined
void formula_sign_change_that_the_compiler_folds_away();             // never defined
void the_unused_step_is_computed_here();                             // never defined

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
  static_assert(!std::is_same_v<T, double> && !std::is_same_v<T, float>,
                "a formula constant is a double or float, rounded to 53 or 24 bits before the "
                "block sees it: write it as a long double literal (0.999L) or as its ten bytes "
                "with block::constant");
  static_assert(!std::is_integral_v<T>,
                "a formula constant is an integer, which is converted at run time: write it as "
                "a long double literal (100.0L)");
  static_assert(kIsFormulaValue<T> || std::is_same_v<T, ByteConstant> || std::is_arithmetic_v<T>,
                "a formula operand must be an input, a step or a constant");
  if constexpr (std::is_same_v<T, Recorded>) {
    return value.operand();
  } else if constexpr (std::is_same_v<T, ByteConstant>) {
    return {Operand::Kind::constant, 0, bytes_of(value.value), true};
  } else {
    return {Operand::Kind::constant, 0, bytes_of(value)};
  }
}

constexpr Recorded append_step(Tape* tape, const Step& step) {
  if (tape->step_count == tape->steps.size()) formula_has_more_than_255_steps();
  if (tape->step_count == tape->stop_at_step) the_unused_step_is_computed_here();
  const auto index = static_cast<std::uint8_t>(tape->step_count++);
  tape->steps[index] = step;
  return Recorded(tape, {Operand::Kind::step, index, {}});
}

template <class Left, class Right>
constexpr Recorded record_step(Operation operation, const Left& left, const Right& right) {
  Tape* tape = nullptr;
  if constexpr (std::is_same_v<Left, Recorded>) tape = left.tape();
  if constexpr (std::is_same_v<Right, Recorded>) tape = right.tape();
  return append_step(tape, {operation, operand_of(left), operand_of(right)});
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
  return append_step(value.tape(), {Operation::negate, value.operand(), {}});
}

// What the notation cannot express, each stopping the build with what it
// can: instantiated where a formula compares recorded values, applies
// another operator to them, assigns in place or passes one to a function.
template <class...>
constexpr bool kNever = false;

enum class Refusal : std::uint8_t { comparison, other_operator, compound_assignment, function };

template <Refusal refusal, class... Operands>
struct Refused {
  static_assert(refusal != Refusal::comparison || kNever<Operands...>,
                "a formula cannot compare values or choose between them: its steps are + - * / "
                "of inputs, earlier steps and long double constants, and unary minus");
  static_assert(refusal != Refusal::other_operator || kNever<Operands...>,
                "a formula's operators are + - * / and unary minus, of inputs, earlier steps and "
                "long double constants");
  static_assert(refusal != Refusal::compound_assignment || kNever<Operands...>,
                "a formula cannot assign in place (+= -= *= /=): name each step's result, as in "
                "auto q = e[1] / 100.0L;");
  static_assert(refusal != Refusal::function || kNever<Operands...>,
                "a formula cannot pass a value to a function or convert it to a number: its steps "
                "are + - * / of inputs, earlier steps and long double constants, and unary minus");
};

template <class T>
requires std::is_same_v<T, Extended>
constexpr Recorded::operator T() const {
  (void)Refused<Refusal::function, T>{};
  return 0;
}

template <class Left, class Right>
requires RecordedOperands<Left, Right>
constexpr bool operator==(const Left&, const Right&) {
  return Refused<Refusal::comparison, Left, Right>{}, false;
}
template <class Left, class Right>
requires RecordedOperands<Left, Right>
constexpr bool operator<(const Left&, const Right&) {
  return Refused<Refusal::comparison, Left, Right>{}, false;
}
template <class Left, class Right>
requires RecordedOperands<Left, Right>
constexpr bool operator>(const Left&, const Right&) {
  return Refused<Refusal::comparison, Left, Right>{}, false;
}
template <class Left, class Right>
requires RecordedOperands<Left, Right>
constexpr bool operator<=(const Left&, const Right&) {
  return Refused<Refusal::comparison, Left, Right>{}, false;
}
template <class Left, class Right>
requires RecordedOperands<Left, Right>
constexpr bool operator>=(const Left&, const Right&) {
  return Refused<Refusal::comparison, Left, Right>{}, false;
}
template <class Left, class Right>
requires RecordedOperands<Left, Right>
constexpr int operator<=>(const Left&, const Right&) {
  return Refused<Refusal::comparison, Left, Right>{}, 0;
}

template <class Left, class Right>
requires RecordedOperands<Left, Right>
constexpr Recorded operator%(const Left&, const Right&) {
  return Refused<Refusal::other_operator, Left, Right>{}, Recorded(nullptr, {});
}
template <class Left, class Right>
requires RecordedOperands<Left, Right>
constexpr bool operator&&(const Left&, const Right&) {
  return Refused<Refusal::other_operator, Left, Right>{}, false;
}
template <class Left, class Right>
requires RecordedOperands<Left, Right>
constexpr bool operator||(const Left&, const Right&) {
  return Refused<Refusal::other_operator, Left, Right>{}, false;
}
template <class Value>
requires std::is_same_v<Value, Recorded>
constexpr Recorded operator+(const Value& value) {
  return Refused<Refusal::other_operator, Value>{}, value;
}
template <class Value>
requires std::is_same_v<Value, Recorded>
constexpr bool operator!(const Value&) { return Refused<Refusal::other_operator, Value>{}, false; }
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

// The caller's input area: input i at bytes 10*i .. 10*i+9. Indexing loads
// that one value, so a formula reads only the inputs it names.
class InputArea {
 public:
  explicit InputArea(const std::uint8_t* area) : area_(area) {}

  Extended operator[](std::size_t pin) const {
    return *reinterpret_cast<const UnalignedExtended*>(area_ + kAreaStride * pin);
  }

 private:
  const std::uint8_t* area_;
};

// The tape a formula value is recorded on, if it is a recorded value.
template <class Value>
constexpr Tape* tape_of(const Value& value) {
  if constexpr (std::is_same_v<Value, Recorded>) {
    return value.tape();
  } else {
    return nullptr;
  }
}

// Several outputs, in pin order: return block::outputs(sum, difference);
template <class... Values>
constexpr auto outputs(const Values&... values) {
  if constexpr ((std::is_same_v<Values, Recorded> || ...)) {
    Tape* tape = nullptr;
    ((tape = tape != nullptr ? tape : tape_of(values)), ...);
    return std::array<Recorded, sizeof...(Values)>{Recorded(tape, operand_of(values))...};
  } else {
    // The recording of the same formula has checked every value.
    return std::array<Extended, sizeof...(Values)>{values...};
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

// The compilers merge a sign change into a neighbouring step, exactly but
// for a NaN's sign and with one instruction fewer: a - -b, a + -b and -a + b
// into one subtraction or addition; -a * -b, -a * c and -a / c (c a
// constant) into one multiplication or division; - -a into nothing. The
// notation refuses those.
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
  }
  return false;
}

constexpr void refuse_folded_sign_changes(const Tape& tape) {
  const auto negated = [&](const Operand& operand) {
    return operand.kind == Operand::Kind::step &&
           tape.steps[operand.index].operation == Operation::negate;
  };
  const auto constant = [](const Operand& operand) {
    return operand.kind == Operand::Kind::constant;
  };
  for (std::size_t k = 0; k < tape.step_count; ++k) {
    const Step& step = tape.steps[k];
    const bool binary = facts_of(step.operation).operands == 2;
    if (folds_sign_changes(step.operation, negated(step.left), binary && negated(step.right),
                           constant(step.left), binary && constant(step.right))) {
      formula_sign_change_that_the_compiler_folds_away();
    }
  }
}

// Runs the formula over recorded inputs.
template <class B, std::size_t input_count, std::size_t output_count>
constexpr Recording<output_count> record_formula(std::size_t stop_at_step = 255) {
  Recording<output_count> recording{};
  recording.tape.input_count = input_count;
  recording.tape.stop_at_step = stop_at_step;
  recording.outputs = operands_of_result(B::formula(RecordedInputs(&recording.tape)));
  refuse_folded_sign_changes(recording.tape);
  return recording;
}

// The first step whose result feeds no later step and no output, or the
// step count. A step whose result goes nowhere would be carried out by one
// evaluation and dropped by another.
template <std::size_t output_count>
constexpr std::size_t first_unused_step(const Recording<output_count>& recording) {
  for (std::size_t step = 0; step < recording.tape.step_count; ++step) {
    bool used = false;
    const auto uses = [&](const Operand& operand) {
      return operand.kind == Operand::Kind::step && operand.index == step;
    };
    for (std::size_t later = step + 1; later < recording.tape.step_count; ++later) {
      used =
          used || uses(recording.tape.steps[later].left) || uses(recording.tape.steps[later].right);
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
};

}  // namespace block
