// A block's pins: their names as template arguments, the rules a name must
// keep (checked when the block compiles, each fault reported with the pin's
// text), and the short strings the library's name exports copy.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "block_contract.h"

namespace block {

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

}  // namespace block
