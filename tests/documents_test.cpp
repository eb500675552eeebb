// The documents keep up with the tables they describe: the README's table
// of operations with the table of operations (each function a formula calls
// shown, each instruction named), and the README's and CONTRIBUTING's
// accounts of check with the table of checks (each check named), and each
// block's section with what its definition says each input is.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "checker.h"
#include "known_blocks.h"
#include "operations.h"

namespace {

std::string text_of(const char* path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST(ReadmeOperations, NameEveryOperationAndItsInstructions) {
  const std::string readme = text_of(README_FILE);
  ASSERT_FALSE(readme.empty()) << README_FILE;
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

// The README shows each check as a report prints it, and CONTRIBUTING
// names each in the file of its group.
TEST(DocumentedChecks, NameEveryCheckOfTheTable) {
  const std::string readme = text_of(README_FILE);
  const std::string contributing = text_of(CONTRIBUTING_FILE);
  const std::size_t groups = contributing.find("- `check/`");
  ASSERT_NE(groups, std::string::npos) << "no account of check/ in CONTRIBUTING.md";
  const std::string account =
      contributing.substr(groups, contributing.find("\n- ", groups + 1) - groups);
  for (const check::CheckSummary& check : check::check_summaries()) {
    const std::string row = "PASS  " + check.name + " ";
    EXPECT_NE(readme.find(row), std::string::npos) << "README.md shows no row " << row;
    std::string words = check.name;
    for (char& c : words) c = c == '\n' ? ' ' : c;
    std::string flat = account;
    for (char& c : flat) c = c == '\n' ? ' ' : c;
    // CONTRIBUTING wraps its lines: a name may be cut by a line end and indent.
    std::string collapsed;
    for (char c : flat) {
      if (c == ' ' && !collapsed.empty() && collapsed.back() == ' ') continue;
      collapsed += c;
    }
    EXPECT_NE(collapsed.find(words), std::string::npos)
        << "CONTRIBUTING.md's account of check/ names no check " << check.name;
  }
}

// A block's section, where it lists the pins, names each input with what
// its definition says it is, as blockhost tells whoever maps columns to them.
TEST(ReadmePins, SayWhatEachInputIs) {
  const std::string readme = text_of(README_FILE);
  ASSERT_FALSE(readme.empty()) << README_FILE;
  for (const host::KnownBlock& block : host::known_blocks()) {
    if (block.input_roles.empty()) continue;
    const std::size_t section = readme.find("\n### " + block.name + "\n");
    if (section == std::string::npos) continue;  // a new block's, which readme-examples adds
    const std::size_t pins = readme.find("\nPins: ", section);
    const std::size_t next = readme.find("\n### ", section + 1);
    if (pins == std::string::npos || pins > next) continue;
    const std::string line = readme.substr(pins + 1, readme.find('\n', pins + 1) - pins - 1);
    for (std::size_t i = 0; i < block.inputs.size(); ++i) {
      EXPECT_NE(line.find(block.inputs[i] + " (" + block.input_roles[i] + ")"), std::string::npos)
          << block.name << ": " << line;
    }
  }
}

}  // namespace
