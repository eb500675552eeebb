// What the checks share: the checker's state (the library, once loaded, and
// its pins), the settings and inputs they use, and the helpers that put
// their findings into words. Each group of checks is a file of its own.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "block_library.h"
#include "checker.h"
#include "evaluate.h"
#include "extended.h"
#include "file_identity.h"
#include "fpu.h"
#include "guarded_memory.h"
#include "image_info.h"
#include "known_blocks.h"
#include "load_effects.h"
#include "process_census.h"
#include "readers/library_reader.h"
#include "steps.h"
#include "x87_settings.h"

namespace check {

// The checks speak the host's vocabulary throughout: its loader, calls,
// areas and values.
using namespace host;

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

constexpr ExtendedBytes kSignallingNaN = make_extended(false, 0x7FFF, 0xA000000000000000ull);

std::string hex(std::uintptr_t value);

// Ordinary inputs whose results are inexact under most formulas, so that the
// rounding control shows in them.
ExtendedBytes ordinary_input(unsigned pin);

using Rows = std::vector<std::vector<ExtendedBytes>>;

// Inputs for comparing results: special values against each other on every
// two inputs, each alone among ordinary inputs, seeded random values around
// 1 and across the whole range, then the decimals a block meets every day
// and random decimals drawn from `seed`.
Rows comparison_inputs(unsigned inputs, std::uint64_t seed);
constexpr std::size_t kRandomDecimalRows = 3000;

// The calls of no state's long series: a block that goes wrong after any
// number of calls up to it fails.
constexpr std::uint64_t kSeriesCalls = 10'000'000;

int values_left_on_stack(std::uint16_t tag_word);

std::string printable(const std::vector<ExtendedBytes>& row);

// How many leading bytes of the buffer a call may have written: up to the
// last byte that no longer holds the fill.
std::size_t changed_prefix(const GuardedArea& buffer, std::uint8_t fill);

std::string setting_name(const X87Setting& setting);

// What code at load could change that the file does not show.
struct LoadEffects {
  ThreadStartSettings new_thread;
  std::uint64_t committed = 0;
  unsigned open_streams = 0;
  bool descriptor_free = true;
};
LoadEffects take_load_effects();
// Each change from `before` to `after` in words; none for a library that
// runs nothing at load.
std::vector<std::string> what_loading_changed(const LoadEffects& before, const LoadEffects& after);

class Checker;
using Check = CheckResult (Checker::*)();

struct CheckEntry {
  const char* name;
  const char* covers;  // in the words of check's help: "the register convention"
  Check check;
  bool calls_library;  // needs the library loaded and its exports bound
  // Runs first in a worker of its own: the library's calls in it are the
  // first it gets.
  bool fresh_worker = false;
};

class Checker {
 public:
  // `identity` is the file's when the check began (file_identity), or
  // empty where nobody compares.
  Checker(const std::string& path, const KnownBlock* block, const CheckProgress& progress,
          const std::string& identity = "", std::uint64_t seed = 0)
      : path_(path), block_(block), progress_(progress), identity_(identity), seed_(seed) {}

  // The checks from `first` up to (not including) `end`.
  void run(std::size_t first, std::size_t end);
  void run_only(std::size_t index) { run_check(kChecks[index]); }

  // Every check, in the order they run.
  static const CheckEntry kChecks[];
  static const std::size_t kCheckCount;

  // The library's file, opened once: its facts are read, its identity
  // taken and the library loaded through this one open file.
  bool open_file() {
    if (file_ == nullptr && file_error_.empty()) {
      try {
        file_ = std::make_shared<const readers::FileBytes>(path_);
      } catch (const std::exception& error) {
        file_error_ = error.what();
      }
    }
    return file_ != nullptr;
  }

  // The library loaded under settings of a host's own, which loading must
  // leave as they were, and its exports bound; false when it cannot be.
  bool load() {
    if (module_ != nullptr || !load_error_.empty()) return module_ != nullptr;
    if (!open_file()) {
      load_error_ = file_error_;
      return false;
    }
    // What is loaded is what the other workers of this check load: a file
    // that is no longer the one the check began with is not loaded at all.
    if (const std::string now = file_identity(*file_); !identity_.empty() && now != identity_) {
      changed_ = "the file changed after the check began (" + identity_ + ", now " + now + ")";
      load_error_ = changed_ + ", so it was not loaded";
      return false;
    }
    const LoadEffects before = take_load_effects();
    try {
      {
        const ScopedControlWord host_setting(kLoadingControlWord);
        const ScopedMxcsr host_sse_setting(kLoadingMxcsr);
        module_ = std::make_unique<LoadedModule>(file_);
        control_word_after_load_ = current_control_word();
        mxcsr_after_load_ = current_mxcsr();
      }
      seen_at_load_ = what_loading_changed(before, take_load_effects());
      // Where the loader mapped it: a fault at an address inside is the
      // library's own. Without it, faults are told by address alone.
      const ImageInfo loaded = read_image_info(*module_);
      image_begin_ = loaded.image_begin;
      image_end_ = loaded.image_end;
      watch_for_stray_faults(image_begin_, image_end_);
    } catch (const std::exception& error) {
      if (module_ == nullptr) load_error_ = error.what();
    }
    if (module_ == nullptr) return false;
    // Code that ran at load may have written to the file it was loaded from.
    if (const std::string now = file_identity(*file_); !identity_.empty() && now != identity_) {
      changed_ = "the file changed after the check began (" + identity_ + ", now " + now + ")";
    }
    try {
      library_ = std::make_unique<BlockLibrary>(file_, Binding::by_name);
    } catch (const std::exception& error) {
      bind_error_ = error.what();
    }
    return true;
  }

  // What the file declares about itself, read as data: no code of the
  // library runs for it.
  bool read_file() {
    if (!image_read_ && image_error_.empty()) {
      try {
        if (!open_file()) throw std::runtime_error(file_error_);
        image_ = readers::read_library(*file_);
        image_read_ = true;
      } catch (const std::exception& error) {
        image_error_ = error.what();
      }
    }
    return image_read_;
  }

 private:
  static CheckResult pass(std::string reason) { return {"", Verdict::pass, std::move(reason)}; }
  static CheckResult fail(std::string reason) { return {"", Verdict::fail, std::move(reason)}; }
  static CheckResult warn(std::string reason) { return {"", Verdict::warn, std::move(reason)}; }
  static CheckResult skip(std::string reason) { return {"", Verdict::skip, std::move(reason)}; }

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
      result = fail(changed_.empty() ? "not run: the library cannot be loaded: " + load_error_
                                     : "not run: " + changed_);
    } else if (entry.calls_library && !changed_.empty()) {
      result = fail("not run: " + changed_);
    } else if (entry.calls_library && library_ == nullptr) {
      result = fail("not run: cannot bind the exports: " + bind_error_);
    } else if (entry.calls_library && (!counts_known_ && !read_counts())) {
      result = fail("not run: " + counts_error_);
    } else if (entry.calls_library && !slow_.empty()) {
      result = fail("not run: " + slow_);
    } else {
      try {
        result = (this->*entry.check)();
      } catch (const SlowCalls& slow) {
        result = fail(slow.what());
      } catch (const std::exception& error) {
        result = fail(std::string("stopped by an exception: ") + error.what());
      }
    }
    note_leftovers(result, entry.check == &Checker::check_threads);
    result.name = entry.name;
    record(result);
  }

  // A block's Calculate returns within microseconds. One that takes a tenth
  // of a second or more, timed twice so that a busy machine is not blamed,
  // is slow: a check's calls would outlast its limit and be taken for a
  // hang. Timed at the first call of the checking thread; a slow library
  // stops the check it is in, and the checks after it are not run.
  struct SlowCalls : std::runtime_error {
    using std::runtime_error::runtime_error;
  };
  void require_prompt_calls() const {
    if (!slow_.empty()) throw SlowCalls(slow_);
    if (speed_known_) return;
    speed_known_ = true;
    constexpr double kSlowCallSeconds = 0.1;
    std::vector<ExtendedBytes> row;
    for (unsigned pin = 0; pin < inputs_; ++pin) row.push_back(ordinary_input(pin));
    EvaluationAreas areas(inputs_, outputs_);
    double fastest = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
      const auto start = std::chrono::steady_clock::now();
      const Evaluation evaluation = host::evaluate(library_->address(Export::calculate), row,
                                                   kDefaultControlWord, areas, kFillA);
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      // A call that faults is the checks' to say.
      if (evaluation.record.fault != Fault::none) return;
      fastest = attempt == 0 ? seconds : std::min(fastest, seconds);
      if (fastest < kSlowCallSeconds) return;
    }
    slow_ = format(
        "slow (%.1f s a call): Calculate returns, but a check's calls would outlast "
        "its limit",
        fastest);
    throw SlowCalls(slow_);
  }

  // A thread or process that the library started during the check and left
  // running fails it: it can write into an area or hold a pipe long after
  // the call returned.
  // `joined_threads_of_its_own`: the check ran threads of the checker's
  // own, which may still be counted for a moment after they were joined.
  void note_leftovers(CheckResult& result, bool joined_threads_of_its_own) {
    if (const auto stray = take_stray_fault()) {
      result =
          fail(format("raised exception 0x%08lX at %s outside any call, in code the loader ran "
                      "for it (and caught)",
                      stray->code, hex(stray->address).c_str()) +
               (result.verdict == Verdict::fail ? "; " + result.reason : ""));
    }
    ProcessCensus now = take_census();
    for (int look = 0; joined_threads_of_its_own && look < 25 && more_than_before(now); ++look) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      now = take_census();
    }
    if (more_than_before(now)) {
      std::string left;
      if (now.threads > census_.threads) {
        left = format("left %u thread(s) running", now.threads - census_.threads);
      }
      if (now.processes > census_.processes) {
        left += format("%sstarted %u process(es) that still run", left.empty() ? "" : " and ",
                       now.processes - census_.processes);
      }
      result = fail(left + (result.verdict == Verdict::fail ? "; " + result.reason : ""));
    }
    census_ = now;
  }

  bool more_than_before(const ProcessCensus& now) const {
    return now.threads > census_.threads || now.processes > census_.processes;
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
    return address >= image_begin_ && address < image_end_;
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

  // What keeps the worker from blockhost here (confinement.h).
  CheckResult check_confinement();

  CheckResult check_exports();

  CheckResult check_library_name();

  CheckResult check_sections();

  CheckResult check_imports();

  // The PE/COFF rules Windows enforces, which a lenient loader may not.
  CheckResult check_windows_loader();

  CheckResult check_loading();

  // The ordinary inputs on a read-only page that ends where they end: a
  // block that reads past them or writes into them faults.
  std::unique_ptr<GuardedArea> ordinary_input_area() const {
    auto area = std::make_unique<GuardedArea>(block::kAreaStride * inputs_);
    for (unsigned pin = 0; pin < inputs_; ++pin) write_slot(area->data(), pin, ordinary_input(pin));
    area->make_read_only();
    return area;
  }

  CheckResult check_convention();

  CheckResult check_counts();

  CheckResult check_names();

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

  CheckResult check_memory();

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
      if (routine == nullptr) require_prompt_calls();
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

  CheckResult check_state();

  // The formula rows under the 12 settings over and over, kSeriesCalls calls
  // in a row, each result compared with the first round's: a pass says what
  // the series was.
  CheckResult long_series();

  struct ExceptionCase {
    std::string what;
    std::vector<ExtendedBytes> row;
    std::uint16_t unmasked;
    x87::Exception expected;
  };

  // The inputs that raise each exception in the block's steps, found by
  // running the host's own routine of the steps with that exception
  // unmasked; for a library of no known block, signalling NaNs, which any
  // arithmetic on an input turns into an invalid operation.
  std::vector<ExceptionCase> exception_cases() const {
    if (!pins_match()) {
      return {{"signalling NaN inputs", std::vector<ExtendedBytes>(inputs_, kSignallingNaN),
               kInvalidMask, x87::Exception::invalid}};
    }
    const struct {
      std::uint16_t mask;
      x87::Exception exception;
    } kinds[] = {{kInvalidMask, x87::Exception::invalid},
                 {kZeroDivideMask, x87::Exception::zero_divide},
                 {kOverflowMask, x87::Exception::overflow}};
    const Rows& rows = comparison_rows();
    std::vector<ExceptionCase> cases;
    EvaluationAreas areas(inputs_, outputs_);
    for (const auto& kind : kinds) {
      const std::uint16_t control =
          control_word(Precision::bits64, Rounding::nearest, kAllExceptionsMasked & ~kind.mask);
      // The rows one after another in a series of the steps, each once: the
      // series stops at the first row that raises. Past a row that stops it
      // otherwise, the rest of the rows are a series of their own.
      Series series = comparison_series(reference_->address(), {control});
      for (std::size_t first = 0; first < rows.size();) {
        series.calls = rows.size() - first;
        const SeriesOutcome outcome = evaluate_series(series, areas);
        if (!outcome.stopped()) break;
        const std::size_t row = first + outcome.last_row;
        if (outcome.record.fault == Fault::fpu_exception &&
            outcome.record.fpu_exception == kind.exception) {
          cases.push_back({"inputs " + printable(rows[row]), rows[row], kind.mask, kind.exception});
          break;
        }
        series.rows.erase(
            series.rows.begin(),
            series.rows.begin() +
                static_cast<std::ptrdiff_t>((outcome.last_row + 1) * block::kAreaStride * inputs_));
        first = row + 1;
      }
    }
    return cases;
  }

  // For a block whose steps cannot raise an exception: with invalid
  // operation, division by zero and overflow unmasked, every row is
  // calculated without a fault and as with all masked; otherwise why not.
  std::string raises_none_unmasked() const;

  CheckResult check_exceptions();

  std::vector<std::vector<ExtendedBytes>> rows_for_threads() const {
    const Rows& all = comparison_rows();
    return Rows(all.begin(),
                all.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(all.size(), 1000)));
  }

  CheckResult check_threads();

  // comparison_inputs for the library's pins and this run's seed, made once.
  const Rows& comparison_rows() const {
    if (!comparison_rows_) comparison_rows_ = comparison_inputs(inputs_, seed_);
    return *comparison_rows_;
  }

  // The comparison rows, packed as input areas, under each of `controls`
  // in turn; its calls are the caller's to set.
  Series comparison_series(const void* calculate, std::vector<std::uint16_t> controls) const {
    Series series;
    series.calculate = calculate;
    series.controls = std::move(controls);
    series.fill = kFillA;
    series.rows.reserve(comparison_rows().size() * block::kAreaStride * inputs_);
    for (const auto& row : comparison_rows()) {
      for (const ExtendedBytes& value : row) {
        series.rows.insert(series.rows.end(), value.begin(), value.end());
      }
    }
    return series;
  }

  // Why `outcome` stopped its series: the inputs and setting of its last
  // call, and what that call did.
  std::string series_stop(const SeriesOutcome& outcome, const Series& series) const {
    const std::string where = printable(comparison_rows()[outcome.last_row]) + " under " +
                              precision_and_rounding(series.controls[outcome.last_control]) + ": ";
    if (outcome.record.fault != Fault::none) return where + fault_text(outcome.record);
    if (outcome.broke_convention) {
      return where + "changed the control word or the x87 stack, or left an exception pending";
    }
    return where + "another result than the same row and setting gave in the first round";
  }

  CheckResult check_formula();

  CheckResult check_unloading();

  static std::string join(const std::vector<std::string>& parts) {
    std::string text;
    for (std::size_t i = 0; i < parts.size() && i < 6; ++i) text += (i ? ", " : "") + parts[i];
    if (parts.size() > 6) text += format(" and %zu more", parts.size() - 6);
    return text;
  }

  std::string path_;
  const KnownBlock* block_;
  ProcessCensus census_ = take_census();  // before the library is loaded
  // The host's own routine of the known block's steps.
  std::unique_ptr<StepsRoutine> reference_ =
      block_ != nullptr ? std::make_unique<StepsRoutine>(*block_) : nullptr;
  CheckProgress progress_;
  std::shared_ptr<const readers::FileBytes> file_;
  std::string file_error_;
  std::unique_ptr<LoadedModule> module_;
  std::vector<std::string> seen_at_load_;           // what loading was seen to change
  mutable std::unique_ptr<EvaluationAreas> areas_;  // the checking thread's
  std::uint16_t control_word_after_load_ = 0;
  std::uint32_t mxcsr_after_load_ = 0;
  ImageInfo image_;
  bool image_read_ = false;
  std::string image_error_;
  std::uintptr_t image_begin_ = 0;
  std::uintptr_t image_end_ = 0;
  std::unique_ptr<BlockLibrary> library_;
  std::string load_error_;
  std::string bind_error_;
  std::string identity_;  // the file's when the check began
  std::string changed_;   // how the loaded file differs from it
  std::uint64_t seed_;    // of the random decimals
  mutable std::optional<Rows> comparison_rows_;
  bool counts_known_ = false;
  std::string counts_error_;
  mutable bool speed_known_ = false;
  mutable std::string slow_;  // why the library's calls are too slow to check
  unsigned inputs_ = 0;
  unsigned outputs_ = 0;
};

}  // namespace check
