#include <algorithm>

#include "checks.h"

namespace check {

CheckResult Checker::check_formula() {
  if (!pins_match()) {
    return fail(format("%u inputs and %u outputs, %s has %zu and %zu: no results to compare",
                       inputs_, outputs_, block_->name.c_str(), block_->inputs.size(),
                       block_->outputs.size()));
  }
  const Rows& rows = comparison_rows();
  // Every row once through the full call path, which checks the whole
  // convention after each call; then all of them under every setting in
  // one series each of the library and of the steps.
  for (const auto& row : rows) {
    const CheckedEvaluation got = evaluate(row, kDefaultControlWord);
    if (!got.problem.empty()) return fail(got.problem);
  }
  // The host's usual setting first, so that the first difference shown is
  // under 64-bit precision and rounding to nearest where there is one.
  std::vector<std::uint16_t> settings = {kDefaultControlWord};
  for (const X87Setting& setting : kX87Settings) {
    if (setting.control_word() != kDefaultControlWord) settings.push_back(setting.control_word());
  }
  EvaluationAreas areas(inputs_, outputs_);
  Series series = comparison_series(library_->address(Export::calculate), settings);
  series.calls = rows.size() * settings.size();
  const SeriesOutcome got = evaluate_series(series, areas);
  if (got.stopped()) return fail(series_stop(got, series));
  series.calculate = reference_->address();
  const SeriesOutcome expected = evaluate_series(series, areas);
  const std::size_t area = block::kAreaStride * outputs_;
  std::size_t differing = 0;
  std::string first;
  // Result by result only where they differ at all: one comparison of the
  // whole outputs otherwise, not one call into the C library per result.
  const bool all_equal = got.outputs == expected.outputs;
  for (std::size_t k = 0; !all_equal && k < series.calls; ++k) {
    const std::uint8_t* got_area = got.outputs.data() + k * area;
    const std::uint8_t* expected_area = expected.outputs.data() + k * area;
    if (std::equal(got_area, got_area + area, expected_area)) continue;
    if (differing++ != 0) continue;
    for (unsigned pin = 0; pin < outputs_; ++pin) {
      const ExtendedBytes got_value = read_slot(got_area, pin);
      const ExtendedBytes expected_value = read_slot(expected_area, pin);
      if (got_value == expected_value) continue;
      first = "under " + precision_and_rounding(settings[k / rows.size()]) + ", " +
              printable(rows[k % rows.size()]) + " gave " + block_->outputs[pin] + "=" +
              to_hex(got_value) + ", the steps give " + to_hex(expected_value);
      break;
    }
  }
  if (differing != 0) {
    return fail(format("%zu of %zu differ; ", differing, static_cast<std::size_t>(series.calls)) +
                first);
  }
  return pass(
      format("%zu results (%zu rows under each of the 12 precision and rounding settings, "
             "random decimals of seed %llu) equal %s's steps",
             static_cast<std::size_t>(series.calls), rows.size(),
             static_cast<unsigned long long>(seed_), block_->name.c_str()));
}

}  // namespace check
