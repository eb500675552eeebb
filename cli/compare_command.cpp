// blockhost compare's command line.
#include <memory>

#include "cli.h"
#include "command_line.h"

namespace cli {

// Sets up the arguments of compare and returns the action that runs it. The options are bound to
// the fields of one shared CompareRequest, and the returned lambda fills in the two positionals
// before it hands that request to compare().
CommandAction define_compare(CommandLine& line) {
  // Shared, because the options refer to its fields and the action reads them after this function
  // has returned; the lambda's copy of the pointer keeps the request alive.
  auto request = std::make_shared<CompareRequest>();
  line.add_positional("LIB", "the block library", true);
  line.add_positional("OTHER", "a second library, or results recorded by calc --csv FILE --bytes",
                      true);
  line.options().add_flag("--json", request->json, "the verdict as JSON");
  line.add_seed_option(request->seed);
  line.add_delimiter_option(request->delimiter);
  line.options()
      .add_option("--plot", request->plot,
                  "also draws each pin over the results compared into an SVG file, the\n"
                  "results that differ marked")
      ->type_name("FILE");
  line.add_timeout_option(request->timeout, call_limit_help());
  line.describe(
      "compares two libraries, or one with recorded results",
      "Evaluates two libraries with the same pins on the inputs of check's formula check\n"
      "(special values against each other, boundary exponents, seeded random values)\n"
      "under all 12 precision and rounding settings and with each exception unmasked,\n"
      "and compares the results bit for bit, and which inputs trap. Given a CSV file\n"
      "that calc --csv FILE --bytes wrote instead of a second library, evaluates each of\n"
      "its rows again under the control word it names and compares with the bytes it\n"
      "holds; a record whose last line does not count its rows is cut short, and\n"
      "refused. Prints \"N results equal\", or the first differences and how many.\n"
      "Exit status 0 only if every result is equal.\n");
  // Index 0 is LIB and 1 is OTHER, as declared above; at() throws std::out_of_range on a shorter
  // list.
  return [request](const std::vector<std::string>& positionals) {
    request->library = positionals.at(0);
    request->other = positionals.at(1);
    return compare(*request);
  };
}

}  // namespace cli
