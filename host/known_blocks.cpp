#include "known_blocks.h"

#include <algorithm>

namespace host {

const KnownBlock* find_known_block(std::string_view name) {
  for (const KnownBlock& block : known_blocks()) {
    if (block.name == name) return &block;
  }
  return nullptr;
}

std::string known_block_names() {
  std::string names;
  for (const KnownBlock& block : known_blocks()) names += (names.empty() ? "" : ", ") + block.name;
  return names;
}

std::string why_no_exception_can_arise(const KnownBlock& block) {
  if (block.inputs.empty()) return "no inputs to raise an exception with";
  if (block.steps.empty()) {
    return block.name + " has no steps: each output is an input or a constant, stored as loaded";
  }
  std::string operations;
  for (const block::OperationFacts& facts : block::kOperations) {
    const bool used = std::any_of(block.steps.begin(), block.steps.end(), [&](const auto& step) {
      return step.operation == facts.operation;
    });
    if (!used) continue;
    if (facts.raises != block::kRaisesNothing) return "";
    operations += (operations.empty() ? "" : ", ") + std::string(facts.spelling);
  }
  return block.name + "'s steps raise no exception: its only operations are " + operations;
}

std::vector<std::string> unused_inputs(const KnownBlock& block) {
  std::vector<bool> read(block.inputs.size(), false);
  const auto mark = [&](const block::Operand& operand) {
    if (operand.kind == block::Operand::Kind::input) read[operand.index] = true;
  };
  for (const block::Step& step : block.steps) {
    mark(step.left);
    mark(step.right);
  }
  for (const block::Operand& result : block.results) mark(result);
  std::vector<std::string> unused;
  for (std::size_t pin = 0; pin < read.size(); ++pin) {
    if (!read[pin]) unused.push_back(block.inputs[pin]);
  }
  return unused;
}

}  // namespace host
