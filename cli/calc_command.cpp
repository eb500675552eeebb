// blockhost calc's command line: its options, its help, and the request
// they make.
#include <memory>

#include "cli.h"
#include "command_line.h"

namespace cli {

namespace {

// Shown after the main description in calc's help; describe() then appends the exit statuses, so
// the closing newline keeps the two apart.
constexpr char kValuesHelp[] =
    "Values are decimal numbers (the nearest extended value), inf, -inf, nan, or 0x\n"
    "and the 20 hex digits of an extended value, sign and exponent first; spaces and\n"
    "tabs around a value are left out, on the command line as in a CSV field. Results\n"
    "print with 21 significant digits, which read back to the same value. A decimal\n"
    "number beyond the extended range is used as an infinity (or, below its smallest\n"
    "denormal, as zero), with a warning on standard error.\n";

}  // namespace

// A fragment without a full stop, because add_timeout_option() puts it before " (default 60);
// nothing the library prints extends it".
std::string call_limit_help() {
  return "how long one call into the library may take before it counts as\n"
         "hung, after " +
         std::to_string(protocol::kStartingTime.count()) +
         " s for its worker to start; the calls come one after\n"
         "another, so the command ends within that for each";
}

// Binds each option to a field by reference and returns the action that uses them. The fields hold
// their defaults until CommandLine::read() has parsed the words, so the action has to run after
// it.
CommandAction define_calc(CommandLine& line) {
  struct Parsed {
    CalcRequest request;
    Settings settings;
  };
  // The options keep references into this object after define_calc() returns. The returned action
  // holds the shared pointer and so keeps the object alive; it must not be destroyed before read()
  // has run.
  auto parsed = std::make_shared<Parsed>();
  CalcRequest& request = parsed->request;
  Settings& settings = parsed->settings;
  CLI::App& options = line.options();
  line.add_positional("LIB", "the block library", true);
  // VALUE is repeated and takes every word left over, so it has to be the last positional. It is
  // optional because the values may come from --csv instead.
  line.add_positional("VALUE", "a value for each input pin, in order (none with --csv)", false,
                      true);
  // An optional string, so that no --csv at all differs from any text given. The lone dash in
  // "--csv -" is taken as the option's value, not as a positional.
  options.add_option("--csv", request.csv, "a CSV file of inputs, or - for standard input")
      ->type_name("FILE|-");
  options
      .add_option("--precision", settings.precision, "precision control: 24, 53 or 64 (default 64)")
      ->type_name("24|53|64");
  options
      .add_option("--rounding", settings.rounding,
                  "rounding control: nearest, down, up or zero (default nearest)")
      ->type_name("MODE");
  options
      .add_option("--unmask", settings.unmask,
                  "exceptions that trap, comma separated: invalid, denormal, zero, overflow,\n"
                  "underflow, inexact")
      ->type_name("LIST");
  options
      .add_option("--cw", settings.control_word,
                  "the whole x87 control word, in hex, instead of the three above")
      ->type_name("0xNNNN");
  options.add_flag("--bytes", request.bytes,
                   "with --csv: also each input and output as its 20 hex digits, and the "
                   "control\nword, so that compare can check a later build against the results");
  options.add_flag("--json", request.json, "one evaluation, for machines");
  line.add_delimiter_option(request.delimiter);
  options
      .add_option("--plot", request.plot,
                  "with --csv: also draws each pin over the rows (or over the first column,\n"
                  "when it is carried through and holds numbers) into an SVG file")
      ->type_name("FILE");
  line.add_timeout_option(request.timeout, call_limit_help());
  line.describe(
      "evaluates the block for given inputs",
      std::string("Evaluates the block once, or once per row of a CSV file ('-' reads standard\n"
                  "input) whose first line names its columns: each input pin, in any order, and\n"
                  "any other columns, which are carried through (for a block without inputs it\n"
                  "may be a blank line; each line after it is then a row). The output is each\n"
                  "line with a column per output pin and an error column added. An exception\n"
                  "raised inside Calculate is reported by name. Standard error ends with the\n"
                  "rows read, evaluated and refused, and the time. Values that start with a dash\n"
                  "(-5, -inf) are values, not options; after -- every word is a value.\n") +
          kValuesHelp);
  // LIB is required, so read() has refused the command line before at(0) could fail. The words
  // "x.dll 1 -5" give the library x.dll and the values "1" and "-5", still as text.
  return [parsed](const std::vector<std::string>& positionals) {
    CalcRequest& given = parsed->request;
    given.library = positionals.at(0);
    given.values.assign(positionals.begin() + 1, positionals.end());
    // Built only now, since it depends on four options that may come in any order.
    given.control = control_word_from(parsed->settings);
    return calc(given);
  };
}

}  // namespace cli
