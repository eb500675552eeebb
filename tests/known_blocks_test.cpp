// What the host reads off a block definition beyond its steps.
#include "known_blocks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "block_definition.h"

namespace {

struct ReadsTheSecondOnly : block::StandardPins<3> {
  static constexpr char description[] = "A = 2 * E1";
  static constexpr auto formula(auto e) { return e[1] * 2.0L; }
};

struct ComparesTheFirst : block::StandardPins<3> {
  static constexpr char description[] = "A = E1 where E0 > 0, else 1";
  static constexpr auto formula(auto e) { return block::choose(e[0] > 0.0L, e[1], 1.0L); }
};

struct PassesTheThird : block::StandardPins<3> {
  static constexpr char description[] = "A = E2";
  static constexpr auto formula(auto e) { return e[2]; }
};

// An input is read by a step, by a comparison or as an output; the others
// are named, so that the build can warn of them.
TEST(KnownBlocks, NameTheInputsNoStepReads) {
  EXPECT_EQ(host::unused_inputs(host::describe_block<ReadsTheSecondOnly>("second")),
            (std::vector<std::string>{"E0", "E2"}));
  EXPECT_EQ(host::unused_inputs(host::describe_block<ComparesTheFirst>("compares")),
            (std::vector<std::string>{"E2"}));
  EXPECT_EQ(host::unused_inputs(host::describe_block<PassesTheThird>("passes")),
            (std::vector<std::string>{"E0", "E1"}));
}

}  // namespace
