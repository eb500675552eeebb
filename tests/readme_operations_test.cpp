// The README's table of operations keeps up with the table of operations:
// each function a formula calls is shown, and each instruction named.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "operations.h"

namespace {

TEST(ReadmeOperations, NameEveryOperationAndItsInstructions) {
  std::ifstream file(README_FILE);
  ASSERT_TRUE(file) << README_FILE;
  std::stringstream text;
  text << file.rdbuf();
  const std::string readme = text.str();
  const std::size_t table = readme.find("| Operation | Written | x87 |");
  ASSERT_NE(table, std::string::npos) << "no table of operations in the README";
  const std::string rows = readme.substr(table, readme.find("\n\n", table) - table);
  for (const block::OperationFacts& facts : block::kOperations) {
    const std::string_view spelling = facts.spelling;
    if (spelling.starts_with("block::")) {
      EXPECT_NE(rows.find("`" + std::string(spelling) + "("), std::string::npos) << spelling;
    }
    std::string_view instructions = facts.instructions;
    while (!instructions.empty()) {
      const std::size_t comma = instructions.find(", ");
      const std::string_view instruction = instructions.substr(0, comma);
      EXPECT_NE(rows.find(instruction), std::string::npos) << spelling << ": " << instruction;
      instructions = comma == std::string_view::npos ? "" : instructions.substr(comma + 2);
    }
  }
}

}  // namespace
