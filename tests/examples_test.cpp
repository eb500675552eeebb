// Each block's worked examples, from its folder: the stored bytes its
// definition fixes for a few inputs, under 64-bit precision, rounding to
// nearest and all exceptions masked. The figures were worked out apart from
// the code (exact arithmetic, the C library's nearest extended values), so
// they check the library and the host's routine of the steps alike.
#include <sstream>

#include "fpu.h"
#include "steps.h"
#include "test_support.h"

namespace tests {
namespace {

std::vector<std::string> words(const char* text) {
  std::istringstream in(text);
  std::vector<std::string> list;
  for (std::string word; in >> word;) list.push_back(word);
  return list;
}

class Examples : public testing::TestWithParam<std::string> {};

TEST_P(Examples, LibraryAndStepsGiveTheWorkedResults) {
  const host::KnownBlock& block = known_block(GetParam());
  if (block.examples.empty()) {
    GTEST_SKIP() << GetParam()
                 << " has no worked examples: nothing checks its steps against figures worked out "
                    "apart from the code";
  }
  const host::BlockLibrary library(block_file(GetParam()), host::Binding::by_name);
  const host::StepsRoutine steps(block);
  const host::ScopedControlWord settings(
      host::control_word(host::Precision::bits64, host::Rounding::nearest));
  for (const block::Example& example : block.examples) {
    const std::vector<std::string> inputs = words(example.inputs);
    const std::vector<std::string> outputs = words(example.outputs);
    ASSERT_EQ(inputs.size(), block.inputs.size()) << example.inputs;
    ASSERT_EQ(outputs.size(), block.outputs.size()) << example.outputs;
    std::vector<std::uint8_t> input_area(block::kAreaStride * inputs.size() + 10);
    for (std::size_t pin = 0; pin < inputs.size(); ++pin) {
      const auto value = host::parse_extended(inputs[pin]);
      ASSERT_TRUE(value.has_value()) << "not a value: " << inputs[pin];
      host::write_slot(input_area.data(), pin, *value);
    }
    std::vector<std::uint8_t> result(block::kAreaStride * outputs.size()),
        routine(block::kAreaStride * outputs.size());
    expect_convention_kept(library.calculate(input_area.data(), result.data()), example.inputs);
    steps.function()(input_area.data(), routine.data());
    for (std::size_t pin = 0; pin < outputs.size(); ++pin) {
      EXPECT_EQ(host::to_hex(host::read_slot(result.data(), pin)), outputs[pin])
          << GetParam() << " " << example.inputs << ": " << block.outputs[pin] << ", "
          << example.source;
      EXPECT_EQ(host::to_hex(host::read_slot(routine.data(), pin)), outputs[pin])
          << "the steps routine, " << GetParam() << " " << example.inputs;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryBlock, Examples, testing::ValuesIn(block_names()), block_test_name);

}  // namespace
}  // namespace tests
