#include "checker.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <thread>

#include "block_library.h"
#include "evaluate.h"
#include "extended.h"
#include "fpu.h"
#include "guarded_memory.h"
#include "image_info.h"
#include "known_blocks.h"
#include "steps.h"
#include "x87_settings.h"

namespace host {
namespace {

constexpr std::uint8_t kFillA = 0xA5;
constexpr std::uint8_t kFillB = 0x5A;
constexpr std::size_t kOutputPrefix = 16;  // bytes before the output area that must survive
constexpr std::uint16_t kDefaultControlWord = control_word(Precision::bits64, Rounding::nearest);
// A host's own settings while the library loads: 53-bit precision, rounding
// up; SSE rounding down. Neither is what start-up code would set.
constexpr std::uint16_t kLoadingControlWord = control_word(Precision::bits53, Rounding::up);
constexpr std::uint32_t kLoadingMxcsr = 0x3F80;

// What a host finds above the pin index in EAX: nothing, a Pascal caller's
// leftovers, all ones.
constexpr std::uint32_t kAboveIndexPatterns[] = {0, kGarbageAboveIndex, 0xFFFFFF00u};

std::string format(const char* pattern, auto... values) {
  char text[256];
  std::snprintf(text, sizeof text, pattern, values...);
  return text;
}

std::string hex(std::uintptr_t value) {
  return format("0x%llX", static_cast<unsigned long long>(value));
}

constexpr ExtendedBytes kSignallingNaN = make_extended(false, 0x7FFF, 0xA000000000000000ull);

// Ordinary inputs whose results are inexact under most formulas, so that the
// rounding control shows in them.
ExtendedBytes ordinary_input(unsigned pin) {
  constexpr long double values[] = {3.3L, 70.7L, 11.1L, 0.7L};
  return to_bytes(values[pin % std::size(values)] + pin / std::size(values));
}

// Inputs for comparing results: special values against each other, then
// seeded random values around 1 and across the whole range.
std::vector<std::vector<ExtendedBytes>> comparison_inputs(unsigned inputs) {
  const std::vector<ExtendedBytes> specials = {to_bytes(0.0L),
                                               to_bytes(-0.0L),
                                               to_bytes(1.0L),
                                               to_bytes(-1.0L),
                                               to_bytes(100.0L),
                                               to_bytes(50.0L),
                                               to_bytes(-100.0L),
                                               to_bytes(150.0L),
                                               to_bytes(3.0L),
                                               to_bytes(10.0L),
                                               to_bytes(70.0L),
                                               to_bytes(0.999L),
                                               infinity(false),
                                               infinity(true),
                                               kDefaultNaN,
                                               kSignallingNaN,
                                               make_extended(false, 0, 1),
                                               make_extended(true, 0, 0x4000000000000000ull),
                                               make_extended(false, 1, 0x8000000000000000ull),
                                               largest_finite(false),
                                               largest_finite(true)};
  std::vector<std::vector<ExtendedBytes>> rows;
  if (inputs == 0) return {{}};  // one evaluation says it all
  if (inputs == 1) {
    for (const auto& value : specials) rows.push_back({value});
  } else {
    for (const auto& first : specials) {
      for (const auto& second : specials) {
        std::vector<ExtendedBytes> row(inputs, to_bytes(2.5L));
        row[0] = first;
        row[1] = second;
        rows.push_back(row);
      }
    }
  }
  std::mt19937_64 random(20261222);
  for (int i = 0; i < 1500; ++i) {
    std::vector<ExtendedBytes> row;
    for (unsigned pin = 0; pin < inputs; ++pin) {
      const bool wide = i % 4 == 0;
      const auto exponent = static_cast<std::uint16_t>(
          wide ? 1 + random() % 0x7FFE : 16383 - 40 + static_cast<int>(random() % 80));
      row.push_back(make_extended(random() % 2 == 0, exponent, random() | 1ull << 63));
    }
    rows.push_back(row);
  }
  return rows;
}

int values_left_on_stack(std::uint16_t tag_word) {
  int values = 0;
  for (int slot = 0; slot < 8; ++slot) values += ((tag_word >> (2 * slot)) & 3) != 3;
  return values;
}

std::string printable(const std::vector<ExtendedBytes>& row) {
  std::string text;
  for (std::size_t pin = 0; pin < row.size(); ++pin) {
    text += (pin ? " E" : "E") + std::to_string(pin) + "=" + to_hex(row[pin]);
  }
  return text;
}

// How many leading bytes of the buffer a call may have written: up to the
// last byte that no longer holds the fill.
std::size_t changed_prefix(const GuardedArea& buffer, std::uint8_t fill) {
  std::size_t end = buffer.size();
  while (end > 0 && buffer.data()[end - 1] == fill) --end;
  return end;
}

std::string setting_name(const X87Setting& setting) {
  return format("%d-bit precision, rounding %s", setting.bits, setting.rounding_name);
}

class Checker;
using Check = CheckResult (Checker::*)();

struct CheckEntry {
  const char* name;
  Check check;
  bool calls_library;  // needs the library loaded and its exports bound
};

class Checker {
 public:
  Checker(const std::string& path, const KnownBlock* block, const CheckProgress& progress)
      : path_(path), block_(block), progress_(progress) {}

  void run_from(std::size_t first);

  // Every check, in the order they run.
  static const CheckEntry kChecks[];
  static const std::size_t kCheckCount;

  // The library loaded under settings of a host's own, which loading must
  // leave as they were, and its exports bound; false when it cannot be.
  bool load() {
    if (module_ != nullptr || !load_error_.empty()) return module_ != nullptr;
    try {
      {
        const ScopedControlWord host_setting(kLoadingControlWord);
        const ScopedMxcsr host_sse_setting(kLoadingMxcsr);
        module_ = std::make_unique<LoadedModule>(path_);
        control_word_after_load_ = current_control_word();
        mxcsr_after_load_ = current_mxcsr();
      }
      image_ = read_image_info(*module_);
      image_read_ = true;
    } catch (const std::exception& error) {
      if (module_ == nullptr) load_error_ = error.what();
      image_error_ = error.what();
    }
    if (module_ == nullptr) return false;
    try {
      library_ = std::make_unique<BlockLibrary>(path_, Binding::by_name);
    } catch (const std::exception& error) {
      bind_error_ = error.what();
    }
    return true;
  }

  // What the file declares about itself.
  bool read_file() {
    if (!load() && image_error_.empty()) image_error_ = load_error_;
    return image_read_;
  }

 private:
  static CheckResult pass(std::string reason) { return {"", Verdict::pass, std::move(reason)}; }
  static CheckResult fail(std::string reason) { return {"", Verdict::fail, std::move(reason)}; }
  static CheckResult warn(std::string reason) { return {"", Verdict::warn, std::move(reason)}; }

  void record(const CheckResult& result) {
    if (progress_.finished) progress_.finished(result);
  }

  void run_check(const CheckEntry& entry) {
    if (progress_.starting) progress_.starting(entry.name);
    CheckResult result;
    if (entry.check == &Checker::check_formula && block_ == nullptr) {
      result = {"", Verdict::skip, "no known block named; give --block NAME"};
    } else if (entry.calls_library && !load()) {
      // Not run because the library misbehaved: a failure, never a skip.
      result = fail("not run: the library cannot be loaded: " + load_error_);
    } else if (entry.calls_library && library_ == nullptr) {
      result = fail("not run: cannot bind the exports: " + bind_error_);
    } else if (entry.calls_library && (!counts_known_ && !read_counts())) {
      result = fail("not run: " + counts_error_);
    } else {
      try {
        result = (this->*entry.check)();
      } catch (const std::exception& error) {
        result = fail(error.what());
      }
    }
    result.name = entry.name;
    record(result);
  }

  // The pin counts every call check is built on; read once, through the
  // full call checks so that a faulting count export cannot pass unseen.
  bool read_counts() {
    const CallRecord inputs = library_->num_inputs();
    const CallRecord outputs = library_->num_outputs();
    counts_known_ = inputs.fault == Fault::none && outputs.fault == Fault::none;
    if (!counts_known_) {
      const bool inputs_faulted = inputs.fault != Fault::none;
      counts_error_ = std::string(inputs_faulted ? "NumInputs" : "NumOutputs") + ": " +
                      fault_text(inputs_faulted ? inputs : outputs) + "; no call can be set up";
      return false;
    }
    inputs_ = count_of(inputs);
    outputs_ = count_of(outputs);
    if (outputs_ == 0) {
      counts_known_ = false;
      counts_error_ = "NumOutputs is 0: there is no output to compute";
    }
    return counts_known_;
  }

  // The known block's steps apply to the library: it has the block's pins.
  bool pins_match() const {
    return block_ != nullptr && block_->inputs.size() == inputs_ &&
           block_->outputs.size() == outputs_;
  }

  bool in_image(std::uintptr_t address) const {
    return image_read_ && address >= image_.image_begin && address < image_.image_end;
  }

  // Why a call broke the convention, or an empty string when it kept it.
  std::string call_problem(const CallRecord& record) const {
    if (record.fault != Fault::none) return fault_text(record);
    if (!record.stack_balanced()) {
      return format(
          "ESP moved by %+d: the export removed parameters from the stack that are "
          "passed in registers (stdcall?)",
          static_cast<int>(record.stack_delta));
    }
    if (!record.callee_saved_preserved()) {
      return "did not preserve " + record.changed_registers + " (callee-saved)";
    }
    if (!record.fpu_stack_empty()) {
      return format("%d value(s) left on the x87 stack",
                    values_left_on_stack(record.tag_word_after));
    }
    if (!record.control_word_kept()) {
      return format("changed the x87 control word from 0x%04X to 0x%04X",
                    record.control_word_before, record.control_word_after);
    }
    if (record.exception_pending()) {
      return "returned with an unmasked x87 exception still pending (no wait after the store)";
    }
    return "";
  }

  std::string fault_text(const CallRecord& record) const {
    const std::string where = in_image(record.fault_address)
                                  ? " inside the library"
                                  : " at " + hex(record.fault_address) + ", outside the library";
    std::string text = fault_name(record);
    if (record.fault == Fault::access_violation && !record.stack_overflowed()) {
      text += " on address " + hex(record.data_address) + " by an instruction";
    }
    return text + where;
  }

  CheckResult check_exports() {
    if (!read_file()) return fail(image_error_);
    std::vector<std::string> problems;
    for (const block::ExportedFunction& expected : block::kExports) {
      const auto found =
          std::find_if(image_.exports.begin(), image_.exports.end(),
                       [&](const ExportEntry& entry) { return entry.name == expected.name; });
      if (found == image_.exports.end()) {
        problems.push_back(std::string("no ") + expected.name);
      } else if (LoadedModule::kHasOrdinals && found->ordinal != expected.ordinal) {
        problems.push_back(
            format("%s has ordinal %u, not %u", expected.name, found->ordinal, expected.ordinal));
      }
    }
    for (const ExportEntry& entry : image_.exports) {
      const bool listed =
          std::any_of(std::begin(block::kExports), std::end(block::kExports),
                      [&](const block::ExportedFunction& e) { return entry.name == e.name; });
      if (!listed) {
        problems.push_back(entry.name.empty() ? format("extra export by ordinal %u", entry.ordinal)
                                              : "extra export " + entry.name);
      }
    }
    if (!problems.empty()) return fail(join(problems));
    return pass(LoadedModule::kHasOrdinals ? "the seven exports by name and ordinal, nothing else"
                                           : "the seven exports by name, nothing else");
  }

  CheckResult check_library_name() {
    if (!read_file()) return fail(image_error_);
    const std::string file = std::filesystem::path(path_).filename().string();
    const auto lower = [](std::string text) {
      for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return text;
    };
    if (image_.export_table_name.empty()) return fail("the export table names no library");
    if (lower(image_.export_table_name) != lower(file)) {
      return fail("the export table names " + image_.export_table_name + ", the file is " + file);
    }
    return pass("the export table names " + image_.export_table_name);
  }

  CheckResult check_sections() {
    if (!read_file()) return fail(image_error_);
    std::vector<std::string> writable;
    for (const MappedSection& section : image_.sections) {
      if (section.writable && section.executable) {
        return fail(section.name + " is both writable and executable");
      }
      if (section.writable) writable.push_back(section.name);
    }
    if (image_.executable_stack) return fail("asks for an executable stack");
    if (image_.text_relocations) return fail("has text relocations: code is patched at load");
    if (!writable.empty()) {
      return warn("writable: " + join(writable) + "; a block keeps no state, so needs none");
    }
    return pass("no section writable and executable; none writable at all");
  }

  CheckResult check_imports() {
    if (!read_file()) return fail(image_error_);
    if (!image_.imports.empty()) return warn("imports " + join(image_.imports));
    return pass("imports nothing");
  }

  CheckResult check_loading() {
    if (!load()) return fail(load_error_);
    if (control_word_after_load_ != kLoadingControlWord) {
      return fail(format(
          "loading changed the loading thread's x87 control word from 0x%04X to 0x%04X (start-up "
          "code that resets the FPU)",
          kLoadingControlWord, control_word_after_load_));
    }
    if (mxcsr_after_load_ != kLoadingMxcsr) {
      return fail(format("loading changed the loading thread's MXCSR from 0x%04X to 0x%04X",
                         kLoadingMxcsr, mxcsr_after_load_));
    }
    return pass("left the loading thread's x87 control word and MXCSR as they were");
  }

  // The ordinary inputs on a read-only page that ends where they end: a
  // block that reads past them or writes into them faults.
  std::unique_ptr<GuardedArea> ordinary_input_area() const {
    auto area = std::make_unique<GuardedArea>(block::kAreaStride * inputs_);
    for (unsigned pin = 0; pin < inputs_; ++pin) write_slot(area->data(), pin, ordinary_input(pin));
    area->make_read_only();
    return area;
  }

  CheckResult check_convention() {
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

  CheckResult check_counts() {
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

  CheckResult check_names() {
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

  // Where an access violation of Calculate landed, in terms of the areas.
  std::string describe_access(const CallRecord& record, const GuardedArea& input_area,
                              const GuardedArea& output_area) const {
    const auto data = reinterpret_cast<std::uintptr_t>(record.data_address);
    const auto input = reinterpret_cast<std::uintptr_t>(input_area.data());
    const auto output = reinterpret_cast<std::uintptr_t>(output_area.data()) + kOutputPrefix;
    const std::uintptr_t slack = 64 * 1024;
    if (data >= input && data < input + input_area.size()) {
      return format("wrote into the input area at byte %u", static_cast<unsigned>(data - input));
    }
    if (data >= input + input_area.size() && data < input + input_area.size() + slack) {
      return format(
          "read input byte %u, beyond the %u bytes of %u input(s) (a stride other "
          "than 10?)",
          static_cast<unsigned>(data - input), static_cast<unsigned>(block::kAreaStride * inputs_),
          inputs_);
    }
    if (data >= output + block::kAreaStride * outputs_ &&
        data < output + block::kAreaStride * outputs_ + slack) {
      return format("wrote output byte %u, beyond the %u bytes of %u output(s)",
                    static_cast<unsigned>(data - output),
                    static_cast<unsigned>(block::kAreaStride * outputs_), outputs_);
    }
    return fault_text(record);
  }

  CheckResult check_memory() {
    const auto input_area = ordinary_input_area();
    GuardedArea output_area(kOutputPrefix + block::kAreaStride * outputs_);
    std::vector<std::uint8_t> first_result;
    for (std::uint8_t fill : {kFillA, kFillB}) {
      std::fill_n(output_area.data(), output_area.size(), fill);
      const CallRecord record =
          library_->calculate(input_area->data(), output_area.data() + kOutputPrefix);
      if (record.fault == Fault::access_violation) {
        return fail(describe_access(record, *input_area, output_area));
      }
      if (const std::string problem = call_problem(record); !problem.empty()) return fail(problem);
      if (std::any_of(output_area.data(), output_area.data() + kOutputPrefix,
                      [&](std::uint8_t byte) { return byte != fill; })) {
        return fail("wrote before the output area");
      }
      std::vector<std::uint8_t> result(output_area.data() + kOutputPrefix,
                                       output_area.data() + output_area.size());
      if (!first_result.empty()) {
        for (std::size_t byte = 0; byte < result.size(); ++byte) {
          if (result[byte] != first_result[byte]) {
            return fail(format("left output byte %zu unwritten", byte));
          }
        }
      }
      first_result = result;
    }
    // The inputs cannot have changed: a write to their read-only page faults.
    const std::string reads = inputs_ == 0 ? "reads no input"
                                           : format("reads only bytes 0-%zu of the inputs",
                                                    block::kAreaStride * inputs_ - 1);
    return pass(reads + format(", writes exactly bytes 0-%zu of the output",
                               block::kAreaStride * outputs_ - 1));
  }

  // The library's Calculate, or `routine` with the same convention, on one
  // row of inputs under `control`, in the checking thread's areas unless
  // `areas` names others; `problem` is why the call broke the convention.
  struct CheckedEvaluation : Evaluation {
    std::string problem;
  };

  CheckedEvaluation evaluate(const std::vector<ExtendedBytes>& row, std::uint16_t control,
                             const void* routine = nullptr,
                             EvaluationAreas* areas = nullptr) const {
    if (areas == nullptr) {
      if (areas_ == nullptr || !areas_->fits(inputs_, outputs_)) {
        areas_ = std::make_unique<EvaluationAreas>(inputs_, outputs_);
      }
      areas = areas_.get();
    }
    CheckedEvaluation evaluation{
        host::evaluate(routine != nullptr ? routine : library_->address(Export::calculate), row,
                       control, *areas, kFillA),
        ""};
    evaluation.problem = call_problem(evaluation.record);
    return evaluation;
  }

  CheckResult check_state() {
    const X87Setting up = x87_setting(Precision::bits64, Rounding::up);
    const X87Setting down = x87_setting(Precision::bits64, Rounding::down);
    std::vector<ExtendedBytes> row, other;
    for (unsigned pin = 0; pin < inputs_; ++pin) {
      row.push_back(ordinary_input(pin));
      other.push_back(ordinary_input(pin + 1));
    }
    const CheckedEvaluation before_any = evaluate(row, kDefaultControlWord);
    if (!before_any.problem.empty()) return fail(before_any.problem);
    const std::pair<const char*, std::function<void()>> histories[] = {
        {"after SimStart", [&] { library_->sim_start(); }},
        {"after SimStart twice", [&] { library_->sim_start(); }},
        {"after SimStop", [&] { library_->sim_stop(); }},
        {"after SimStop twice", [&] { library_->sim_stop(); }},
        {"after other inputs", [&] { evaluate(other, kDefaultControlWord); }},
    };
    for (const auto& [history, call] : histories) {
      call();
      if (evaluate(row, kDefaultControlWord).output != before_any.output) {
        return fail(std::string("the same inputs gave another result ") + history);
      }
    }
    // The same inputs right after themselves under another rounding must
    // give what they give after other inputs: a remembered result would not.
    const auto after_other = [&](const X87Setting& setting) {
      evaluate(other, kDefaultControlWord);
      return evaluate(row, setting.control_word()).output;
    };
    const auto rounded_down = after_other(down);
    after_other(up);
    if (evaluate(row, down.control_word()).output != rounded_down) {
      return fail(
          "rounding down gave another result right after the same inputs rounded up: "
          "the block remembers results");
    }
    return pass(
        "the same result before and after SimStart/SimStop in any pattern and any "
        "earlier call");
  }

  struct ExceptionCase {
    std::string what;
    std::vector<ExtendedBytes> row;
    std::uint16_t unmasked;
    FpuException expected;
  };

  // The inputs that raise each exception in the block's steps, found by
  // running the host's own routine of the steps with that exception
  // unmasked; for a library of no known block, signalling NaNs, which any
  // arithmetic on an input turns into an invalid operation.
  std::vector<ExceptionCase> exception_cases() const {
    if (!pins_match()) {
      return {{"signalling NaN inputs", std::vector<ExtendedBytes>(inputs_, kSignallingNaN),
               kInvalidMask, FpuException::invalid}};
    }
    const struct {
      std::uint16_t mask;
      FpuException exception;
    } kinds[] = {{kInvalidMask, FpuException::invalid},
                 {kZeroDivideMask, FpuException::zero_divide},
                 {kOverflowMask, FpuException::overflow}};
    const auto rows = comparison_inputs(inputs_);
    std::vector<ExceptionCase> cases;
    for (const auto& kind : kinds) {
      const std::uint16_t control =
          control_word(Precision::bits64, Rounding::nearest, kAllExceptionsMasked & ~kind.mask);
      for (const auto& row : rows) {
        const CheckedEvaluation reference = evaluate(row, control, reference_->address());
        if (reference.record.fault == Fault::fpu_exception &&
            reference.record.fpu_exception == kind.exception) {
          cases.push_back({"inputs " + printable(row), row, kind.mask, kind.exception});
          break;
        }
      }
    }
    return cases;
  }

  CheckResult check_exceptions() {
    if (inputs_ == 0) return {"", Verdict::skip, "no inputs to raise an exception with"};
    const std::vector<ExceptionCase> cases = exception_cases();
    if (cases.empty()) {
      return {"", Verdict::skip, "no input raises an exception in " + block_->name + "'s steps"};
    }
    for (const ExceptionCase& c : cases) {
      GuardedArea input_area(block::kAreaStride * inputs_);
      GuardedArea output_area(block::kAreaStride * outputs_);
      for (unsigned pin = 0; pin < inputs_; ++pin) write_slot(input_area.data(), pin, c.row[pin]);
      std::fill_n(output_area.data(), output_area.size(), kFillA);
      const std::uint16_t control =
          control_word(Precision::bits64, Rounding::nearest, kAllExceptionsMasked & ~c.unmasked);
      CallRecord record;
      {
        const ScopedControlWord setting(control);
        record = library_->calculate(input_area.data(), output_area.data());
      }
      const std::string unmasked = fpu_exception_name(c.expected);
      if (record.fault == Fault::none) {
        if (record.exception_pending()) {
          return fail(unmasked + " left pending for the caller: no wait after the store");
        }
        return fail("no exception with " + unmasked + " unmasked and " + c.what);
      }
      if (record.fault != Fault::fpu_exception || record.fpu_exception != c.expected) {
        return fail(fault_text(record) + " with " + unmasked + " unmasked and " + c.what);
      }
      if (!in_image(record.fault_address)) return fail(fault_text(record));
      if (std::any_of(output_area.data(), output_area.data() + output_area.size(),
                      [](std::uint8_t byte) { return byte != kFillA; })) {
        return fail(unmasked + " raised, but only after the output was written");
      }
    }
    std::string raised;
    for (const ExceptionCase& c : cases) {
      raised += (raised.empty() ? "" : ", ") + std::string(fpu_exception_name(c.expected));
    }
    return pass("unmasked " + raised + " raised inside the library, the output untouched");
  }

  std::vector<std::vector<ExtendedBytes>> rows_for_threads() const {
    auto rows = comparison_inputs(inputs_);
    rows.resize(std::min<std::size_t>(rows.size(), 1000));
    return rows;
  }

  CheckResult check_threads() {
    const auto rows = rows_for_threads();
    // A thread per setting of 53- and 64-bit precision, the ones hosts use.
    std::vector<X87Setting> thread_settings;
    for (const X87Setting& setting : kX87Settings) {
      if (setting.precision != Precision::bits24) thread_settings.push_back(setting);
    }
    const std::size_t kThreads = thread_settings.size();
    // Each thread's answers when it runs alone, under its own setting.
    std::vector<std::vector<std::vector<std::uint8_t>>> alone(kThreads);
    for (std::size_t t = 0; t < kThreads; ++t) {
      for (const auto& row : rows) {
        CheckedEvaluation evaluation = evaluate(row, thread_settings[t].control_word());
        if (!evaluation.problem.empty()) return fail(evaluation.problem);
        alone[t].push_back(std::move(evaluation.output));
      }
    }
    std::vector<std::size_t> differing(kThreads, 0);
    std::atomic<std::size_t> ready{0};
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        const auto areas = std::make_unique<EvaluationAreas>(inputs_, outputs_);
        ++ready;
        while (ready.load() < kThreads) std::this_thread::yield();
        for (int round = 0; round < 4; ++round) {
          for (std::size_t r = 0; r < rows.size(); ++r) {
            if (evaluate(rows[r], thread_settings[t].control_word(), nullptr, areas.get()).output !=
                alone[t][r]) {
              ++differing[t];
            }
          }
        }
      });
    }
    for (auto& thread : threads) thread.join();
    for (std::size_t t = 0; t < kThreads; ++t) {
      if (differing[t] != 0) {
        return fail(format("%zu of %zu results under %s differed with %zu threads at once",
                           differing[t], 4 * rows.size(), setting_name(thread_settings[t]).c_str(),
                           kThreads));
      }
    }
    return pass(
        format("%zu threads at once, each under its own setting, got their own results", kThreads));
  }

  CheckResult check_formula() {
    if (!pins_match()) {
      return fail(format("%u inputs and %u outputs, %s has %zu and %zu: no results to compare",
                         inputs_, outputs_, block_->name.c_str(), block_->inputs.size(),
                         block_->outputs.size()));
    }
    const auto rows = comparison_inputs(inputs_);
    std::size_t compared = 0, differing = 0;
    std::string first;
    // The host's usual setting first, so that the first difference shown is
    // under 64-bit precision and rounding to nearest where there is one.
    std::vector<X87Setting> settings = {x87_setting(Precision::bits64, Rounding::nearest)};
    for (const X87Setting& setting : kX87Settings) {
      if (setting.control_word() != settings[0].control_word()) settings.push_back(setting);
    }
    for (const X87Setting& setting : settings) {
      for (const auto& row : rows) {
        const CheckedEvaluation got = evaluate(row, setting.control_word());
        if (!got.problem.empty()) return fail(got.problem);
        const CheckedEvaluation expected =
            evaluate(row, setting.control_word(), reference_->address());
        ++compared;
        for (unsigned pin = 0; pin < outputs_; ++pin) {
          const ExtendedBytes got_value = read_slot(got.output.data(), pin);
          const ExtendedBytes expected_value = read_slot(expected.output.data(), pin);
          if (got_value == expected_value) continue;
          if (differing++ == 0) {
            first = "under " + setting_name(setting) + ", " + printable(row) + " gave " +
                    block_->outputs[pin] + "=" + to_hex(got_value) + ", the steps give " +
                    to_hex(expected_value);
          }
          break;
        }
      }
    }
    if (differing != 0) return fail(format("%zu of %zu differ; ", differing, compared) + first);
    return pass(format("%zu results under the 12 precision and rounding settings equal %s's steps",
                       compared, block_->name.c_str()));
  }

  static std::string join(const std::vector<std::string>& parts) {
    std::string text;
    for (std::size_t i = 0; i < parts.size() && i < 6; ++i) text += (i ? ", " : "") + parts[i];
    if (parts.size() > 6) text += format(" and %zu more", parts.size() - 6);
    return text;
  }

  std::string path_;
  const KnownBlock* block_;
  // The host's own routine of the known block's steps.
  std::unique_ptr<StepsRoutine> reference_ =
      block_ != nullptr ? std::make_unique<StepsRoutine>(*block_) : nullptr;
  CheckProgress progress_;
  std::unique_ptr<LoadedModule> module_;
  mutable std::unique_ptr<EvaluationAreas> areas_;  // the checking thread's
  std::uint16_t control_word_after_load_ = 0;
  std::uint32_t mxcsr_after_load_ = 0;
  ImageInfo image_;
  bool image_read_ = false;
  std::string image_error_;
  std::unique_ptr<BlockLibrary> library_;
  std::string load_error_;
  std::string bind_error_;
  bool counts_known_ = false;
  std::string counts_error_;
  unsigned inputs_ = 0;
  unsigned outputs_ = 0;
};

const CheckEntry Checker::kChecks[] = {
    {"exports", &Checker::check_exports, false},
    {"library name", &Checker::check_library_name, false},
    {"sections", &Checker::check_sections, false},
    {"imports", &Checker::check_imports, false},
    {"loading", &Checker::check_loading, false},
    {"convention", &Checker::check_convention, true},
    {"counts", &Checker::check_counts, true},
    {"names", &Checker::check_names, true},
    {"memory", &Checker::check_memory, true},
    {"no state", &Checker::check_state, true},
    {"exceptions", &Checker::check_exceptions, true},
    {"threads", &Checker::check_threads, true},
    {"formula", &Checker::check_formula, true},
};

const std::size_t Checker::kCheckCount = std::size(kChecks);

void Checker::run_from(std::size_t first) {
  for (std::size_t i = first; i < kCheckCount; ++i) run_check(kChecks[i]);
}

}  // namespace

std::string block_named_by_file(const std::string& path) {
  std::string stem = std::filesystem::path(path).stem().string();
  if (stem.rfind("lib", 0) == 0 && find_known_block(stem) == nullptr) stem = stem.substr(3);
  return find_known_block(stem) != nullptr ? stem : "";
}

std::vector<std::string> check_names() {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < Checker::kCheckCount; ++i) names.push_back(Checker::kChecks[i].name);
  return names;
}

void run_checks(const std::string& path, const std::string& block, std::size_t first,
                const CheckProgress& progress) {
  const KnownBlock* known = block.empty() ? nullptr : find_known_block(block);
  if (!block.empty() && known == nullptr) throw std::runtime_error("no known block " + block);
  Checker(path, known, progress).run_from(first);
}

const char* verdict_name(Verdict verdict) {
  switch (verdict) {
    case Verdict::pass:
      return "PASS";
    case Verdict::fail:
      return "FAIL";
    case Verdict::warn:
      return "WARN";
    case Verdict::skip:
      break;
  }
  return "SKIP";
}

}  // namespace host
