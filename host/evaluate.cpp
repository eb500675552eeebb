#include "evaluate.h"

#include <algorithm>

#include "fpu.h"

namespace host {

std::vector<ExtendedBytes> Evaluation::values() const {
  std::vector<ExtendedBytes> values;
  for (std::size_t pin = 0; pin < output.size() / block::kAreaStride; ++pin) {
    values.push_back(read_slot(output.data(), pin));
  }
  return values;
}

Evaluation evaluate(const void* calculate, const std::vector<ExtendedBytes>& row,
                    std::uint16_t control, EvaluationAreas& areas, std::uint8_t fill) {
  const std::size_t inputs = areas.input.size() / block::kAreaStride;
  for (std::size_t pin = 0; pin < inputs && pin < row.size(); ++pin) {
    write_slot(areas.input.data(), pin, row[pin]);
  }
  std::fill_n(areas.output.data(), areas.output.size(), fill);
  Evaluation evaluation;
  {
    const ScopedControlWord setting(control);
    evaluation.record = call_export(calculate, Signature::calculate,
                                    reinterpret_cast<std::uintptr_t>(areas.input.data()),
                                    reinterpret_cast<std::uintptr_t>(areas.output.data()));
  }
  evaluation.output.assign(areas.output.data(), areas.output.data() + areas.output.size());
  return evaluation;
}

}  // namespace host
