/*
 * Sorts a command's words into positionals and options, and checks both. A command first declares
 * what it takes; the option callbacks write through references to the caller's variables, which
 * must therefore outlive read(). Then read() walks the words itself, refuses what does not fit
 * with usage_error, and hands CLI11 only options it knows, each joined to its value, so that the
 * callbacks run. The declarations also build the synopsis and the positional descriptions, which
 * the formatter reads when help is asked for.
 */
#include "command_line.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <set>
#include <sstream>

#include "cli.h"
#include "csv.h"

namespace cli {

const char kExitStatuses[] =
    "Exit status: 0 success; 1 the library or the data is at fault (a check failed, a\n"
    "row was bad, the library cannot be loaded, faulted (an access violation or any\n"
    "other processor exception), ended its worker or hung); 2 the command line is\n"
    "wrong; 3 an x87 exception that the caller unmasked was raised inside Calculate.";

namespace {

// The usage line with the positional words, and the positional words
// described before the options.
class CommandFormatter : public CLI::Formatter {
 public:
  // Keeps references, not copies: the formatter is made before any positional is declared, and
  // must see those added later.
  explicit CommandFormatter(const std::string& positionals,
                            const std::vector<std::pair<std::string, std::string>>& described)
      : positionals_(positionals), described_(described) {}

  std::string make_usage(const CLI::App* /*app*/, std::string name) const override {
    return "Usage: " + name + " [OPTIONS]" + (positionals_.empty() ? "" : " " + positionals_) +
           "\n";
  }
  std::string make_positionals(const CLI::App* /*app*/) const override {
    if (described_.empty()) return "";
    std::stringstream out;
    out << "\nPositionals:\n";
    for (const auto& [name, help] : described_) {
      CLI::detail::format_help(out, name, help, get_column_width());
    }
    return out.str();
  }

 private:
  const std::string& positionals_;
  const std::vector<std::pair<std::string, std::string>>& described_;
};

// A word that starts with one dash and is a number ("-5", "-.5", "-inf")
// is a value, not an option.
bool is_negative_number(const std::string& word) {
  // A dash alone and anything with two dashes are no numbers here.
  if (word.size() < 2 || word[0] != '-' || word[1] == '-') return false;
  // One digit or point after the dash is enough, so "-5x" is a value too and is left to whoever
  // reads it, rather than reported as an unknown option.
  if (std::isdigit(static_cast<unsigned char>(word[1])) || word[1] == '.') return true;
  char* end = nullptr;
  std::strtold(word.c_str(), &end);
  // The whole word must be read: "-inf" is a number, while "-info" stops at the "o" and "-h" is
  // not read at all.
  return end == word.c_str() + word.size();
}

}  // namespace

// Owned through a pointer and defined only here; the formatter refers to both members, so they
// must last as long as help can be asked for.
struct CommandLine::Help {
  std::string synopsis;
  std::vector<std::pair<std::string, std::string>> positionals;
};

CommandLine::CommandLine(const std::string& command)
    : command_(command), app_("", "blockhost " + command), help_(std::make_unique<Help>()) {
  app_.formatter(std::make_shared<CommandFormatter>(help_->synopsis, help_->positionals));
  // A path such as /tmp/x.dll is a path, also on Windows (and under Wine).
  app_.allow_windows_style_options(false);
  app_.allow_extras();  // read by read(), which names what it does not know
}

// Defaulted here, where Help is complete, as the unique_ptr needs to delete it.
CommandLine::~CommandLine() = default;

// Words are matched in the order of these calls. A repeated positional takes all the words left,
// so it belongs last: a required one declared after it would always be reported as not given. In
// the synopsis an optional, repeated FILE shows as "[FILE...]".
void CommandLine::add_positional(const std::string& name, const std::string& help, bool required,
                                 bool repeated) {
  positionals_.push_back({name, required, repeated});
  const std::string shown = repeated ? name + "..." : name;
  help_->synopsis += (help_->synopsis.empty() ? "" : " ") + (required ? shown : "[" + shown + "]");
  help_->positionals.emplace_back(shown, help);
}

void CommandLine::describe(const std::string& summary, const std::string& text) {
  summary_ = summary;
  // The exit statuses follow with nothing between, so the text has to bring its own final line
  // break.
  app_.footer(text + kExitStatuses);
}

void CommandLine::add_timeout_option(std::chrono::seconds& timeout, const std::string& limit) {
  app_.add_option_function<std::string>(
          "--timeout",
          [&timeout](const std::string& text) {
            char* end = nullptr;
            // strtol sets errno on overflow but never clears it; a value left from an earlier call
            // would refuse a good number.
            errno = 0;
            const long seconds = std::strtol(text.c_str(), &end, 10);
            // A rest after the digits refuses "60s", and the range refuses 0 and 86401.
            if (text.empty() || *end != '\0' || errno != 0 || seconds < 1 ||
                seconds > kLongestTimeout) {
              usage_error("--timeout is a number of seconds from 1 to " +
                          std::to_string(kLongestTimeout) + ", not " + text);
            }
            timeout = std::chrono::seconds(seconds);
          },
          limit + " (default " + std::to_string(kDefaultTimeout) +
              "); nothing the library prints extends it")
      ->type_name("SECONDS");
}

std::string call_limit_help() {
  return "how long one call into the library may take before it counts as\n"
         "hung, after " +
         std::to_string(protocol::kStartingTime.count()) +
         " s for its worker to start; the calls come one after\n"
         "another, so the command ends within that for each, and twice that for\n"
         "one that hangs: it is called once more, alone in a new worker, to tell\n"
         "it from the calls sent with it";
}

void CommandLine::add_seed_option(std::optional<std::uint64_t>& seed) {
  app_.add_option_function<std::string>(
          "--seed",
          [&seed](const std::string& text) {
            std::uint64_t value = 0;
            const auto [end, error] =
                std::from_chars(text.data(), text.data() + text.size(), value);
            // For an unsigned value from_chars takes neither a sign nor leading space, so "-1" is
            // refused instead of wrapping round. One above the largest value gives an error, and
            // "12x" leaves end short of the text.
            if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
              usage_error("--seed is a whole number from 0 to 18446744073709551615, not " + text);
            }
            seed = value;
          },
          "the seed of the random decimals among the rows, as a report names it, to\n"
          "call the library on the same rows again (default: a new one each run)")
      ->type_name("N");
}

namespace {

// The delimiters after the first (the default), as the help and the
// messages list them: "; | or tab".
std::string other_delimiters() {
  std::string text;
  for (std::size_t i = 1; i < std::size(kDelimiters); ++i) {
    // Starts at 1 because the callers name the default themselves; "or" goes before the last one
    // only.
    text += (i == 1                            ? ""
             : i + 1 == std::size(kDelimiters) ? " or "
                                               : " ") +
            (kDelimiters[i] == '\t' ? std::string("tab") : std::string(1, kDelimiters[i]));
  }
  return text;
}

}  // namespace

void CommandLine::add_csv_options(CsvFormat& format) {
  app_.add_option_function<std::string>(
          "--delimiter",
          [&format](const std::string& text) {
            // An empty result means the text names no delimiter. The format's own delimiter is
            // changed only when the option is given.
            const auto chosen = delimiter_from(text);
            if (!chosen) {
              usage_error("--delimiter is " + std::string(1, kDelimiters[0]) + " " +
                          other_delimiters() + ", not " + text);
            }
            format.delimiter = *chosen;
          },
          "what separates the CSV fields: " + std::string(1, kDelimiters[0]) +
              " (the default, or ; with\n--decimal-comma), " + other_delimiters() +
              " (or a tab itself)")
      ->type_name("CHAR");
  app_.add_flag("--decimal-comma", format.decimal_comma,
                "numbers with a decimal comma (200,5), as spreadsheets write them in\n"
                "much of Europe, in the CSV read and written; ; between the fields");
  app_.add_option_function<std::string>(
          "--units-row",
          [&format](const std::string& text) {
            if (text == "auto") {
              format.units_row = UnitsRow::automatic;
            } else if (text == "yes") {
              format.units_row = UnitsRow::yes;
            } else if (text == "no") {
              format.units_row = UnitsRow::no;
            } else {
              usage_error("--units-row is auto, yes or no, not " + text);
            }
          },
          "whether the line after the header is a row of units (s;EUR;%), carried\n"
          "through and not read as values: auto (the default) when it holds text and\n"
          "no number, yes, or no")
      ->type_name("auto|yes|no");
}

void CommandLine::add_pin_option(std::vector<PinMapping>& mappings) {
  app_.add_option_function<std::vector<std::string>>(
          "--pin",
          [&mappings](const std::vector<std::string>& texts) {
            for (const std::string& text : texts) {
              const auto mapping = pin_mapping_from(text);
              if (!mapping) usage_error("--pin is PIN=COLUMN (E0=price), not " + text);
              // Appended in the order given on the command line; a malformed mapping ends the
              // command with a usage error.
              mappings.push_back(*mapping);
            }
          },
          "the CSV column that feeds an input pin, where it is not named as the\n"
          "pin; once for each pin mapped (--pin E0=price --pin E1=rate)")
      ->type_name("PIN=COLUMN")
      ->take_all();
}

// Returns the positionals, or nothing once help has been printed, when the command has no more to
// do. Option values reach the caller's variables only at the end, after the words have been sorted
// and the positionals counted.
std::optional<std::vector<std::string>> CommandLine::read(const std::vector<std::string>& words) {
  std::vector<std::string> positionals;
  std::vector<std::string> options;  // for CLI11, which sets them
  std::set<std::string> given;
  bool after_dashes = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (after_dashes || word == "-" || word.empty() || word[0] != '-' || is_negative_number(word)) {
      positionals.push_back(word);
      continue;
    }
    if (word == "--") {
      after_dashes = true;
      continue;
    }
    if (word == "-h" || word == "--help") {
      // Takes effect where it stands: the words after it are not looked at, but a mistake before
      // it has already been reported.
      std::fputs(help().c_str(), stdout);
      return std::nullopt;
    }
    // Without "=" the position is npos, and substr then gives the whole word as the name.
    const std::size_t equals = word.find('=');
    const std::string name = word.substr(0, equals);
    // Only names with two dashes are looked up, so "-x" is unknown, and so is "--=5", whose name
    // is empty after the dashes.
    const CLI::Option* option =
        word.compare(0, 2, "--") == 0 && name.size() > 2 ? app_.get_option_no_throw(name) : nullptr;
    if (option == nullptr) usage_error("unknown option " + name);
    // An option that takes all it is given may be given as often as it is needed.
    if (!given.insert(name).second &&
        option->get_multi_option_policy() != CLI::MultiOptionPolicy::TakeAll) {
      usage_error(name + " is given twice");
    }
    const bool takes_value = option->get_expected_max() > 0;
    if (!takes_value && equals != std::string::npos) usage_error(name + " takes no value");
    if (!takes_value) {
      options.push_back(word);
      continue;
    }
    // The value after "=", or the next word whatever it looks like, as
    // getopt takes it.
    const bool next_word =
        equals == std::string::npos && i + 1 < words.size() && words[i + 1] != "--";
    const std::string value = equals != std::string::npos ? word.substr(equals + 1)
                              : next_word                 ? words[++i]
                                                          : "";
    // "--block=" counts as a missing value, just as --block at the end of the line does.
    if (value.empty()) usage_error(name + " needs a value: " + option->get_type_name());
    // Joined by "=", a value that starts with a dash, such as "-5", cannot be taken by CLI11 for
    // an option.
    options.push_back(name + "=" + value);
  }
  // Before the parse, so a missing positional is reported ahead of a bad option value.
  require_positionals(positionals);
  // Every word CLI11 is given is an option it has, with its value, which
  // it cannot refuse; the fuzzer holds it to that.
  std::vector<std::string> reversed(options.rbegin(), options.rend());
  try {
    app_.parse(reversed);
  } catch (const CLI::ParseError& error) {
    // A UsageError thrown by a callback is no ParseError and passes through with its own message.
    usage_error(std::string(kUnreadOptions) + error.what());
  }
  return positionals;
}

// Walks the declared positionals with the index of the next unused word. With LIB and a repeated
// FILE, the words a b c move it to 1 and then to 3, and all fit; with LIB alone, a b leaves it at
// 1 and reports "unexpected b after LIB".
void CommandLine::require_positionals(const std::vector<std::string>& words) const {
  std::size_t next = 0;
  for (const Positional& positional : positionals_) {
    if (next == words.size() && positional.required) {
      usage_error("no " + positional.name + " given");
    }
    // An optional positional with no word left moves nothing.
    if (!positional.repeated && next < words.size()) ++next;
    if (positional.repeated) next = words.size();
  }
  if (next < words.size()) {
    usage_error("unexpected " + words[next] +
                (positionals_.empty() ? "" : " after " + positionals_.back().name));
  }
}

std::string CommandLine::help() const { return app_.help(); }

}  // namespace cli
