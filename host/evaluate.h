// The one way the host evaluates a block: inputs packed into an input area,
// Calculate called under a control word, the output area read back. Both
// areas end at a no-access page, so a library that reads or writes past
// them faults in its own call instead of damaging the host's memory.
#pragma once

#include <cstdint>
#include <vector>

#include "block_contract.h"
#include "call.h"
#include "extended.h"
#include "guarded_memory.h"

namespace host {

// An input area and an output area for one block's pins, kept from call
// to call. One pair per thread that evaluates.
struct EvaluationAreas {
  EvaluationAreas(std::size_t inputs, std::size_t outputs)
      : input(block::kAreaStride * inputs), output(block::kAreaStride * outputs) {}
  bool fits(std::size_t inputs, std::size_t outputs) const {
    return input.size() == block::kAreaStride * inputs &&
           output.size() == block::kAreaStride * outputs;
  }
  GuardedArea input;
  GuardedArea output;
};

struct Evaluation {
  CallRecord record;
  std::vector<std::uint8_t> output;  // the whole output area after the call

  std::vector<ExtendedBytes> values() const;
};

// Calls `calculate` (the library's Calculate, or code with its convention)
// on `row` under `control`, the output area first filled with `fill`.
Evaluation evaluate(const void* calculate, const std::vector<ExtendedBytes>& row,
                    std::uint16_t control, EvaluationAreas& areas, std::uint8_t fill = 0);

}  // namespace host
