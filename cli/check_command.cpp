// blockhost check's command line.
#include <memory>

#include "cli.h"
#include "command_line.h"
#include "known_blocks.h"

namespace cli {

CommandAction define_check(CommandLine& line) {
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
  line.describe("checks the library against the block contract",
                "Checks the library against the block contract, check by check: exports and\n"
                "ordinals, export table name, sections, imports, the rules of the Windows loader,\n"
                "loading, the register convention, counts, names, memory use, state, exceptions,\n"
                "threads, unloading, and what it writes to its standard streams. With --block\n"
                "NAME (or a file named after a known block) also the formula, step by step,\n"
                "under all 12 precision and rounding settings. Each check runs in a worker\n"
                "process; one that ends its worker or hangs fails, and the next checks run in a\n"
                "new worker. Exit status 0 only if every check that applies ran and passed.\n");
  return [request](const std::vector<std::string>& positionals) {
    request->library = positionals.at(0);
    return check(*request);
  };
}

}  // namespace cli
