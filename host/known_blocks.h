// The blocks the host knows: for each, the facts its folder states (pins,
// steps, description, worked examples), read from the same definition the
// block's library is compiled from. Which blocks are known is decided by
// the program: blockhost knows the shipped blocks, the tests also the
// fixture blocks built for them.
#pragma once

#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "block_definition.h"

namespace host {

struct KnownBlock {
  std::string name;
  std::string description;
  std::vector<std::string> inputs;       // pin names
  std::vector<std::string> outputs;      // pin names
  std::vector<std::string> input_roles;  // what each input is ("the percentage"), or none
  std::vector<block::Step> steps;
  std::vector<block::Operand> results;  // what each output is: a step, an input or a constant
  std::vector<block::Example> examples;
};

// Every known block, in the order of the block list.
const std::vector<KnownBlock>& known_blocks();

// The known block of that name, or nullptr.
const KnownBlock* find_known_block(std::string_view name);

// The names of the known blocks, comma separated.
std::string known_block_names();

// Why no input can raise an x87 exception in the block's steps (it has no
// inputs, no steps, or only steps that raise nothing), or empty when some
// input may.
std::string why_no_exception_can_arise(const KnownBlock& block);

// The inputs that no step and no output reads, by name: a block may ignore
// an input, but its build says so.
std::vector<std::string> unused_inputs(const KnownBlock& block);

// The facts of a block definition, as the generated block list states them.
template <class B>
KnownBlock describe_block(std::string name) {
  using Definition = block::Definition<B>;
  KnownBlock known;
  known.name = std::move(name);
  known.description = B::description;
  for (const auto& pin : B::input_names::views) known.inputs.emplace_back(pin.text, pin.length);
  for (const auto& pin : B::output_names::views) known.outputs.emplace_back(pin.text, pin.length);
  if constexpr (Definition::describes_inputs) {
    known.input_roles.assign(std::begin(B::input_roles), std::end(B::input_roles));
  }
  known.steps.assign(Definition::steps.begin(), Definition::steps.end());
  known.results.assign(Definition::outputs.begin(), Definition::outputs.end());
  if constexpr (requires { B::examples; }) {
    known.examples.assign(std::begin(B::examples), std::end(B::examples));
  }
  return known;
}

}  // namespace host
