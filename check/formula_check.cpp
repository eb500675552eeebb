#include <algorithm>

#include "checks.h"

namespace host::checks {

CheckResult Checker::check_formula() {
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

}  // namespace host::checks
