// A known block's steps as a routine of the host's own: straight-line x87
// code written here from the steps, one arithmetic instruction per step,
// with the blocks' convention (input area and output area in EAX and EDX on
// i386, the C convention natively). It is independent of how any compiler
// compiled the block, rounds under the caller's control word like the
// block, and is what check compares a library with and blockbench times it
// against.
#pragma once

#include <cstdint>
#include <vector>

#include "block_contract.h"
#include "guarded_memory.h"
#include "known_blocks.h"

namespace host {

class StepsRoutine {
 public:
  explicit StepsRoutine(const KnownBlock& block);

  // Called like a block's Calculate: reads the inputs, carries out the
  // steps, stores every output after the last step, waits for the FPU.
  block::CalculateFn* function() const { return function_; }
  const void* address() const { return pages_.data(); }
  // The machine code, for inspection.
  const std::vector<std::uint8_t>& code() const { return code_; }

 private:
  CodePages pages_;
  std::vector<std::uint8_t> code_;
  block::CalculateFn* function_ = nullptr;
};

}  // namespace host
