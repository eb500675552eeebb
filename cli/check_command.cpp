// blockhost check's command line.
#include <memory>

#include "checker.h"
#include "cli.h"
#include "command_line.h"
#include "known_blocks.h"

namespace cli {
namespace {

// The checks as the table of checks lists them, in its order, with the
// report's last line (what the library wrote) after them, wrapped at 80.
std::string checks_help() {
  std::string text = "Checks the library against the block contract, check by check:";
  for (const check::CheckSummary& summary : check::check_summaries()) {
    // Each summary brings its own comma, the last one too, so the sentence runs on into the
    // closing phrase that starts with "and".
    text += " " + summary.covers + ",";
  }
  text +=
      " and what it writes to its standard streams. Each check runs in a worker process; one "
      "that ends its worker or hangs fails, and the next checks run in a new worker. Exit status "
      "0 only if every check that applies ran and passed.";
  std::string wrapped, line;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(' ', start);
    // The last word has no space after it; taking the end of the text instead puts start past it
    // below, which ends the loop.
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(start, end - start);
    // The 1 is the space before the word: a line of 75 characters takes a word of 4 (80 in all)
    // but not one of 5. A word longer than 80 stands whole on its own line, as an empty line takes
    // whatever comes.
    if (!line.empty() && line.size() + 1 + word.size() > 80) {
      wrapped += line + "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
    start = end + 1;
  }
  return wrapped + line + "\n";
}

}  // namespace

CommandAction define_check(CommandLine& line) {
  // Shared, because the options fill it only when the words are read, after this function has
  // returned; the action returned below holds a copy of the pointer and so keeps the request
  // alive.
  auto request = std::make_shared<CheckRequest>();
  line.add_positional("LIB", "the block library", true);
  line.options()
      .add_option_function<std::string>(
          "--block",
          [request](const std::string& name) {
            if (host::find_known_block(name) == nullptr) {
              usage_error("--block: no known block " + name +
                          "; known: " + host::known_block_names());
            }
            request->block = name;
          },
          "the known block whose formula to check: " + host::known_block_names())
      ->type_name("NAME");
  line.options().add_flag("--json", request->json, "the report as JSON");
  line.add_seed_option(request->seed);
  const std::string starting = std::to_string(protocol::kStartingTime.count());
  line.add_timeout_option(request->timeout,
                          "how long one check may take before the library counts as hung;\n"
                          "each check runs once, in a worker given " +
                              starting +
                              " s more to start, so check ends within\n"
                              "that many checks times (SECONDS + " +
                              starting + ")");
  line.describe("checks the library against the block contract", checks_help());
  return [request](const std::vector<std::string>& positionals) {
    // There is a first word because LIB is required: CommandLine::read refuses a command line
    // without it.
    request->library = positionals.at(0);
    return check(*request);
  };
}

}  // namespace cli
