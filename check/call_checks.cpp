#include <algorithm>

#include "checks.h"

namespace check {

CheckResult Checker::check_convention() {
  GuardedArea name_buffer(256);
  const auto input_area = ordinary_input_area();
  GuardedArea output_area(block::kAreaStride * outputs_);
  const std::pair<const char*, std::function<CallRecord()>> calls[] = {
      {"NumInputs", [&] { return library_->num_inputs(); }},
      {"NumOutputs", [&] { return library_->num_outputs(); }},
      {"InputName", [&] { return library_->input_name(0, name_buffer.data()); }},
      {"OutputName", [&] { return library_->output_name(0, name_buffer.data()); }},
      {"SimStart", [&] { return library_->sim_start(); }},
      {"SimStop", [&] { return library_->sim_stop(); }},
      {"Calculate", [&] { return library_->calculate(input_area->data(), output_area.data()); }},
  };
  for (const auto& [name, call] : calls) {
    const std::string problem = call_problem(call());
    if (!problem.empty()) return fail(std::string(name) + ": " + problem);
  }
  return pass(LoadedModule::kHasOrdinals
                  ? "every export: parameters in EAX/EDX, EBX/ESI/EDI/EBP and ESP kept, x87 "
                    "stack empty, control word unchanged"
                  : "every export: x87 stack left empty, control word unchanged");
}

CheckResult Checker::check_counts() {
  GuardedArea name_buffer(256);
  for (int round = 0; round < 64; ++round) {
    const CallRecord inputs = library_->num_inputs();
    const CallRecord outputs = library_->num_outputs();
    for (const CallRecord* record : {&inputs, &outputs}) {
      const std::string problem = call_problem(*record);
      if (!problem.empty()) return fail(problem);
    }
    if (count_of(inputs) != inputs_ || count_of(outputs) != outputs_) {
      return fail(format("the counts changed from %u/%u to %u/%u on call %d", inputs_, outputs_,
                         count_of(inputs), count_of(outputs), round + 1));
    }
    // Other exports in between must not change the answers.
    if (round % 2 == 0)
      library_->sim_start();
    else
      library_->sim_stop();
    library_->output_name(static_cast<std::uint8_t>(round), name_buffer.data());
  }
  if (block_ != nullptr && !pins_match()) {
    return fail(format("%u inputs and %u outputs; %s has %zu and %zu", inputs_, outputs_,
                       block_->name.c_str(), block_->inputs.size(), block_->outputs.size()));
  }
  return pass(format("%u input%s, %u output%s, the same in 64 calls (read from AL)", inputs_,
                     inputs_ == 1 ? "" : "s", outputs_, outputs_ == 1 ? "" : "s"));
}

CheckResult Checker::check_names() {
  using NameCall = CallRecord (BlockLibrary::*)(std::uint8_t, std::uint8_t*, std::uint32_t) const;
  const struct {
    const char* what;
    NameCall call;
    unsigned pins;
    const std::vector<std::string>* expected_names;
  } exports[] = {
      {"InputName", &BlockLibrary::input_name, inputs_, block_ ? &block_->inputs : nullptr},
      {"OutputName", &BlockLibrary::output_name, outputs_, block_ ? &block_->outputs : nullptr}};
  GuardedArea buffer(256);
  for (const auto& name_export : exports) {
    for (unsigned index = 0; index <= 255; ++index) {
      std::vector<std::uint8_t> first_written;
      for (std::uint32_t above : kAboveIndexPatterns) {
        for (std::uint8_t fill : {kFillA, kFillB}) {
          std::fill_n(buffer.data(), buffer.size(), fill);
          const CallRecord record = (library_.get()->*name_export.call)(
              static_cast<std::uint8_t>(index), buffer.data(), above);
          const std::string call = format("%s(%u) with 0x%06X above AL", name_export.what, index,
                                          static_cast<unsigned>(above >> 8));
          if (const std::string problem = call_problem(record); !problem.empty()) {
            return fail(call + ": " + problem);
          }
          const std::size_t changed_end = changed_prefix(buffer, fill);
          if (index >= name_export.pins) {
            if (changed_end != 0) {
              return fail(call +
                          format(" wrote %zu byte(s) for an index without a pin", changed_end));
            }
            continue;
          }
          if (changed_end == 0) {
            return fail(call + " wrote nothing" +
                        (above != 0 ? ": the index is read from more than AL" : ""));
          }
          const std::size_t length = buffer.data()[0];
          if (changed_end > length + 1) {
            return fail(call + format(" wrote %zu bytes for a %zu-character name%s", changed_end,
                                      length,
                                      buffer.data()[length + 1] == 0 ? " (a terminator)" : ""));
          }
          std::vector<std::uint8_t> written(buffer.data(), buffer.data() + length + 1);
          if (std::any_of(written.begin() + 1, written.end(),
                          [](std::uint8_t c) { return c < 0x20 || c > 0x7E; })) {
            return fail(call + " wrote a name that is not printable ASCII");
          }
          if (first_written.empty()) first_written = written;
          if (written != first_written) return fail(call + " wrote a different name");
        }
      }
      if (index < name_export.pins && name_export.expected_names != nullptr &&
          index < name_export.expected_names->size()) {
        const std::string& expected = (*name_export.expected_names)[index];
        const std::string got(first_written.begin() + 1, first_written.end());
        if (got != expected) {
          return fail(format("%s(%u) is \"%s\"; %s names it \"%s\"", name_export.what, index,
                             got.c_str(), block_->name.c_str(), expected.c_str()));
        }
      }
    }
  }
  return pass("n + 1 bytes for each pin, whatever is above AL; nothing for indexes up to 255");
}

}  // namespace check
