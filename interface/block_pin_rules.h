// The rule that a block's pins leave blockhost calc --csv a header it can
// read. A signal's header names a column for each input pin among columns
// of its own, and calc adds the columns of calc_columns.h after them: one
// for each output, named as the pin; with --bytes one of each pin's stored
// bytes and one of the control word; and one for its errors. A pin named
// like one of the columns calc adds would have calc refuse every header (a
// column named twice), or write a record that compare cannot read.
//
// Checked on a block's pin lists once its names keep the rules of
// block_pins.h, which are reported first:
//
//   block::CheckedPinColumns<Block::input_names, Block::output_names,
//                            Block::longest_pin_name>
//
// is instantiated once for each block library (pin_rules.cpp).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "block_definition.h"
#include "calc_columns.h"

namespace block {

// The first rule about calc's columns that a pin breaks.
enum class PinColumnFault : std::uint8_t {
  none,
  output_named_like_input,
  named_like_column_calc_adds,  // named as calc names a column whatever the pins
  named_like_bytes_column,      // a pin's name and the bytes suffix
};

constexpr std::string_view text_of(NameView name) { return {name.text, name.length}; }

template <std::size_t count>
constexpr bool names_a_pin_of(std::string_view text, const std::array<NameView, count>& pins) {
  for (const NameView& pin : pins) {
    if (text == text_of(pin)) return true;
  }
  return false;
}

constexpr bool named_like_fixed_column(NameView name) {
  for (const char* column : calc_columns::kFixedNames) {
    if (text_of(name) == column) return true;
  }
  return false;
}

// Whether the name is the column of some pin's bytes: that pin's name and
// the suffix.
template <std::size_t inputs, std::size_t outputs>
constexpr bool named_like_bytes_column(NameView name,
                                       const std::array<NameView, inputs>& input_pins,
                                       const std::array<NameView, outputs>& output_pins) {
  const std::string_view text = text_of(name);
  constexpr std::string_view suffix = calc_columns::kBytesSuffix;
  if (text.size() <= suffix.size() || !text.ends_with(suffix)) return false;
  const std::string_view stem = text.substr(0, text.size() - suffix.size());
  return names_a_pin_of(stem, input_pins) || names_a_pin_of(stem, output_pins);
}

// The first pin, inputs before outputs, whose name calc would add as a
// column of its own, and why.
struct PinColumnVerdict {
  PinKind kind = PinKind::input;
  std::size_t index = 0;
  PinColumnFault fault = PinColumnFault::none;
};

template <std::size_t inputs, std::size_t outputs>
constexpr PinColumnVerdict first_pin_column_fault(
    const std::array<NameView, inputs>& input_pins,
    const std::array<NameView, outputs>& output_pins) {
  const auto fault_of = [&](NameView name, bool output) {
    if (output && names_a_pin_of(text_of(name), input_pins)) {
      return PinColumnFault::output_named_like_input;
    }
    if (named_like_fixed_column(name)) return PinColumnFault::named_like_column_calc_adds;
    if (named_like_bytes_column(name, input_pins, output_pins)) {
      return PinColumnFault::named_like_bytes_column;
    }
    return PinColumnFault::none;
  };
  for (std::size_t pin = 0; pin < inputs; ++pin) {
    const PinColumnFault fault = fault_of(input_pins[pin], false);
    if (fault != PinColumnFault::none) return {PinKind::input, pin, fault};
  }
  for (std::size_t pin = 0; pin < outputs; ++pin) {
    const PinColumnFault fault = fault_of(output_pins[pin], true);
    if (fault != PinColumnFault::none) return {PinKind::output, pin, fault};
  }
  return {};
}

// Instantiated for the first pin that breaks the rule, so that the fault is
// reported once and the compiler's "in instantiation of" line names the
// pin: CheckedPinColumn<input or output, pin index, its text, the fault>.
template <PinKind kind, std::size_t index, PinText name, PinColumnFault fault>
struct CheckedPinColumn {
  static_assert(fault != PinColumnFault::output_named_like_input,
                "an output has the name of an input, and blockhost calc --csv, which adds a "
                "column for each output beside the signal's input columns, would find that name "
                "twice in every header (the output: CheckedPinColumn<kind, index, name, fault> in "
                "the instantiation note)");
  static_assert(fault != PinColumnFault::named_like_column_calc_adds,
                "a pin is named like a column that blockhost calc --csv adds to every signal, and "
                "calc would find that name twice in the header (the pin: CheckedPinColumn<kind, "
                "index, name, fault> in the instantiation note)");
  static_assert(fault != PinColumnFault::named_like_bytes_column,
                "a pin is named like the column of another pin's stored bytes that blockhost calc "
                "--csv --bytes adds, and calc would find that name twice in the header (the pin: "
                "CheckedPinColumn<kind, index, name, fault> in the instantiation note)");
};

// Whether the names of a list keep the rules of block_definition.h: only
// then is the list checked here, so that a name is refused for one reason.
template <std::size_t limit, PinText... names, std::size_t... index>
constexpr bool pin_names_keep_the_notation(std::index_sequence<index...>) {
  return ((pin_name_fault(names, limit, PinList<names...>::views, index) == PinNameFault::none) &&
          ...);
}

template <class InputNames, class OutputNames, std::size_t limit>
struct CheckedPinColumns;
template <PinText... inputs, PinText... outputs, std::size_t limit>
struct CheckedPinColumns<PinList<inputs...>, PinList<outputs...>, limit> {
  static constexpr bool checked = sizeof...(inputs) <= 255 && sizeof...(outputs) >= 1 &&
                                  sizeof...(outputs) <= 255 && limit >= 1 && limit <= 255 &&
                                  pin_names_keep_the_notation<limit, inputs...>(
                                      std::make_index_sequence<sizeof...(inputs)>()) &&
                                  pin_names_keep_the_notation<limit, outputs...>(
                                      std::make_index_sequence<sizeof...(outputs)>());
  static constexpr PinColumnVerdict verdict =
      checked ? first_pin_column_fault(PinList<inputs...>::views, PinList<outputs...>::views)
              : PinColumnVerdict{};
  static constexpr auto name = [] {
    if constexpr (verdict.kind == PinKind::input) {
      return pin_text_at<verdict.index, inputs...>();
    } else {
      return pin_text_at<verdict.index, outputs...>();
    }
  }();
  static_assert(sizeof(CheckedPinColumn<verdict.kind, verdict.index, name, verdict.fault>) > 0);
};

}  // namespace block
