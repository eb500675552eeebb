#include <algorithm>

#include "checks.h"

namespace check {

CheckResult Checker::check_memory() {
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

}  // namespace check
