// blockhost info's command line.
#include <memory>

#include "cli.h"
#include "command_line.h"

namespace cli {

CommandAction define_info(CommandLine& line) {
  struct Parsed {
    std::chrono::seconds timeout{kDefaultTimeout};
    bool json = false;
  };
  // Shared because the options write into it when the command line is read, after this function
  // has returned, and the action reads it later still; the copy in the lambda keeps it alive.
  auto parsed = std::make_shared<Parsed>();
  line.add_positional("LIB", "the block library", true);
  line.options().add_flag("--json", parsed->json, "the same for machines");
  line.add_timeout_option(parsed->timeout, call_limit_help());
  line.describe(
      "what the library is: exports, imports, pins",
      "Shows the library's exports with their ordinals, the name in its export table, what\n"
      "it imports and its version resource, all read from the file as data, and its pins,\n"
      "read in a worker process (only for a library of this system).\n");
  return [parsed](const std::vector<std::string>& positionals) {
    // at throws std::out_of_range rather than reading past the end of an empty list.
    return info(positionals.at(0), parsed->timeout, parsed->json);
  };
}

}  // namespace cli
