#include <algorithm>
#include <atomic>
#include <thread>

#include "checks.h"

namespace check {

CheckResult Checker::check_state() {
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
  const CheckResult series = long_series();
  if (series.verdict == Verdict::fail) return series;
  return pass(
      "the same result before and after SimStart/SimStop in any pattern and any "
      "earlier call; " +
      series.reason);
}

CheckResult Checker::long_series() {
  require_prompt_calls();
  std::vector<std::uint16_t> settings;
  for (const X87Setting& setting : kX87Settings) settings.push_back(setting.control_word());
  Series series = comparison_series(library_->address(Export::calculate), settings);
  const std::size_t rows = comparison_rows().size();
  EvaluationAreas areas(inputs_, outputs_);
  // Each call must give what the same row and setting gave in the first
  // round: a result that is wrong from the first call on is the formula's
  // to find, one that changes is state. A block that goes wrong within the
  // first round is found in the second.
  series.calls = rows * settings.size();
  const SeriesOutcome first_round = evaluate_series(series, areas);
  const auto stopped = [&](const SeriesOutcome& outcome, std::uint64_t before) {
    return fail(format("call %llu of %llu in a row over the formula rows and settings, ",
                       static_cast<unsigned long long>(before + outcome.made),
                       static_cast<unsigned long long>(kSeriesCalls)) +
                series_stop(outcome, series) +
                (outcome.differed ? ": the block's results change after many calls" : ""));
  };
  if (first_round.stopped()) return stopped(first_round, 0);
  series.expected = &first_round.outputs;
  const std::uint64_t made = series.calls;
  series.calls = kSeriesCalls - made;
  const SeriesOutcome outcome = evaluate_series(series, areas);
  if (outcome.stopped()) return stopped(outcome, made);
  return pass(format(
      "%llu calls in a row over the %zu formula rows (seed %llu) under the 12 "
      "settings, each the result its row and setting gave first",
      static_cast<unsigned long long>(kSeriesCalls), rows, static_cast<unsigned long long>(seed_)));
}

std::string Checker::raises_none_unmasked() const {
  const std::uint16_t unmasked =
      control_word(Precision::bits64, Rounding::nearest,
                   kAllExceptionsMasked & ~(kInvalidMask | kZeroDivideMask | kOverflowMask));
  for (const auto& row : comparison_rows()) {
    const CheckedEvaluation masked = evaluate(row, kDefaultControlWord);
    if (!masked.problem.empty()) return masked.problem;
    const CheckedEvaluation trapping = evaluate(row, unmasked);
    const std::string what =
        " with invalid operation, division by zero and overflow unmasked "
        "and inputs " +
        printable(row);
    if (!trapping.problem.empty()) return trapping.problem + what;
    if (trapping.output != masked.output) return "another result" + what;
  }
  return "";
}

CheckResult Checker::check_exceptions() {
  if (pins_match()) {
    const std::string no_exception = why_no_exception_can_arise(*block_);
    if (!no_exception.empty()) {
      const std::string problem = raises_none_unmasked();
      if (!problem.empty()) return fail(problem);
      return {"", Verdict::skip, no_exception};
    }
  }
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
    const std::string unmasked = x87::description_of(c.expected);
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
    raised += (raised.empty() ? "" : ", ") + std::string(x87::description_of(c.expected));
  }
  return pass("unmasked " + raised + " raised inside the library, the output untouched");
}

CheckResult Checker::check_threads() {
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
  const void* const calculate = library_->address(Export::calculate);
  std::atomic<std::size_t> ready{0};
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const auto areas = std::make_unique<EvaluationAreas>(inputs_, outputs_);
      const std::uint8_t* const output = areas->output.data();
      ++ready;
      while (ready.load() < kThreads) std::this_thread::yield();
      for (int round = 0; round < 4; ++round) {
        for (std::size_t r = 0; r < rows.size(); ++r) {
          host::evaluate_in_place(calculate, rows[r], thread_settings[t].control_word(), *areas,
                                  kFillA);
          if (!std::equal(alone[t][r].begin(), alone[t][r].end(), output,
                          output + areas->output.size())) {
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

}  // namespace check
