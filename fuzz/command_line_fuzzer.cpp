// Any words as the command line of a command (the input split at
// newlines): cli::CommandLine::read refuses them with a UsageError, shows
// the help, or gives the positional words with the options set (an option
// that takes all it is given, as --pin does, each of its values in order);
// the words after -- come last among them, in order; and what it gave,
// written back as a command line, reads the same again.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "cli.h"
#include "command_line.h"

namespace {

struct Read {
  bool refused = false;
  std::optional<std::vector<std::string>> positionals;  // nothing: the help was asked for
  bool flag = false;
  std::string value;
  std::vector<std::string> each;
};

Read read(const std::vector<std::string>& words) {
  Read result;
  cli::CommandLine line("fuzzed");
  line.add_positional("LIB", "the library", true);
  line.add_positional("VALUE", "values", false, true);
  line.options().add_flag("--flag", result.flag, "a flag");
  line.options().add_option("--value", result.value, "an option with a value");
  line.options().add_option("--each", result.each, "an option given once a value")->take_all();
  std::chrono::seconds timeout{1};
  line.add_timeout_option(timeout, "a limit");
  try {
    result.positionals = line.read(words);
  } catch (const cli::UsageError& error) {
    // Every complaint is blockhost's own, none the parser's.
    if (std::string(error.what()).rfind(cli::CommandLine::kUnreadOptions, 0) == 0) {
      std::fprintf(stderr, "command_line_fuzzer: the parser refused: %s\n", error.what());
      std::abort();
    }
    result.refused = true;
  }
  return result;
}

[[noreturn]] void violated(const char* what) {
  std::fprintf(stderr, "command_line_fuzzer: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> words(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == '\n') {
      words.emplace_back();
    } else {
      words.back() += static_cast<char>(data[i]);
    }
  }
  if (words.size() > 64) return 0;
  // The help, when asked for, goes nowhere.
  static const bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr;
  (void)quiet;
  const Read first = read(words);
  if (first.refused || !first.positionals) return 0;
  const std::vector<std::string>& positionals = *first.positionals;
  if (positionals.empty()) violated("no LIB, and no complaint");
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i] != "--") continue;
    const std::size_t after = words.size() - i - 1;
    if (after > positionals.size()) violated("words after -- lost");
    for (std::size_t k = 0; k < after; ++k) {
      if (positionals[positionals.size() - after + k] != words[i + 1 + k]) {
        violated("words after -- not last, or not in order");
      }
    }
    break;
  }
  std::vector<std::string> again;
  if (first.flag) again.push_back("--flag");
  if (!first.value.empty()) again.push_back("--value=" + first.value);
  for (const std::string& value : first.each) again.push_back("--each=" + value);
  again.push_back("--");
  again.insert(again.end(), positionals.begin(), positionals.end());
  const Read second = read(again);
  if (second.refused || !second.positionals) violated("what was read is refused when given again");
  if (*second.positionals != positionals || second.flag != first.flag ||
      second.value != first.value || second.each != first.each) {
    violated("what was read reads otherwise when given again");
  }
  return 0;
}
