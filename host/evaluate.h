// The one way the host evaluates a block: inputs packed into an input area,
// Calculate called under a control word, the output area read back. Both
// areas end at a no-access page, so a library that reads or writes past
// them faults in its own call instead of damaging the host's memory.
#pragma once

#include <chrono>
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
// The same call, its output left in areas.output: for threads that make many
// at once, which would otherwise wait for each other on the heap.
CallRecord evaluate_in_place(const void* calculate, const std::vector<ExtendedBytes>& row,
                             std::uint16_t control, EvaluationAreas& areas, std::uint8_t fill = 0);

// Rows evaluated one after another inside one fault-catching call, each
// as evaluate() does it: its inputs packed into the input area, the output
// area filled with zeros, Calculate called under the row's control word
// with the x87 state fresh, the output area copied out. Each row is its
// control word (two bytes, little-endian), then its inputs' ten bytes
// each. The run stops at a row that faults, or after the first row that
// returns once `until` has passed, so that a long batch still answers in
// pieces while its calls are slow.
struct BatchRows {
  const void* calculate = nullptr;
  const std::uint8_t* rows = nullptr;
  std::size_t count = 0;
  std::uint8_t* outputs = nullptr;  // each row's output area, one after another
  std::chrono::steady_clock::time_point until;
};
struct BatchOutcome {
  std::size_t made = 0;  // rows called; after a fault, the last of them faulted
  CallRecord record;     // of the whole run: a fault is the last row's
};
constexpr std::size_t batch_row_bytes(std::size_t inputs) { return 2 + 10 * inputs; }
BatchOutcome evaluate_batch(const BatchRows& batch, EvaluationAreas& areas);

// Many evaluations in one call into the library, for runs too long to
// record each call: the rows of `rows` (each the inputs, packed as an input
// area) under each of `controls` in turn, the first control word over every
// row, then the next, and over again from the first until `calls` calls are
// made. After every call the control word must be as set, the x87 stack as
// before and no exception pending; the outputs go into `outputs` (packed as
// output areas, in the order made) or, where `expected` is given, are
// compared with it, the series stopping at the first that differs.
struct Series {
  const void* calculate = nullptr;
  std::vector<std::uint8_t> rows;  // input areas, one after another
  std::vector<std::uint16_t> controls;
  std::uint64_t calls = 0;
  const std::vector<std::uint8_t>* expected = nullptr;  // one output area per row and control word
  std::uint8_t fill = 0;                                // of the output area before each call
};

struct SeriesOutcome {
  CallRecord record;                  // of the whole series: a fault ended it in the last call made
  std::uint64_t made = 0;             // calls made, the one that stopped the series included
  bool differed = false;              // the last call's outputs are not the expected ones
  bool broke_convention = false;      // the last call changed the control word or the x87 stack,
                                      // or left an exception pending
  std::vector<std::uint8_t> outputs;  // without `expected`: each call's output area
  std::size_t last_row = 0, last_control = 0;  // of the last call made, as indexes
  bool stopped() const { return record.fault != Fault::none || differed || broke_convention; }
};

SeriesOutcome evaluate_series(const Series& series, EvaluationAreas& areas);

}  // namespace host
