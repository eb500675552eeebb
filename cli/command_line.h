// How each of blockhost's commands reads its command line. A command
// registers its options (CLI11 holds them and writes the help) and names
// its positional words; the words are read here, so that every complaint
// about a command line is in blockhost's words, names the word or option
// at fault and points at the command's own help.
#pragma once

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "csv.h"

namespace cli {

// The exit statuses, as every help ends.
extern const char kExitStatuses[];

class CommandLine {
 public:
  // `command` as the user types it ("calc").
  explicit CommandLine(const std::string& command);
  ~CommandLine();
  CommandLine(const CommandLine&) = delete;
  CommandLine& operator=(const CommandLine&) = delete;

  const std::string& command() const { return command_; }
  const std::string& summary() const { return summary_; }
  // Where the command's options are added.
  CLI::App& options() { return app_; }

  // A positional word; a repeated one takes every word left, and comes last.
  void add_positional(const std::string& name, const std::string& help, bool required,
                      bool repeated = false);
  // One line for the list of commands, and the text after the options in
  // the command's help, before the exit statuses.
  void describe(const std::string& summary, const std::string& text);
  // --timeout SECONDS, whose help says what `limit` limits.
  void add_timeout_option(std::chrono::seconds& timeout, const std::string& limit);
  // --seed N: the random decimals of an earlier run's rows again.
  void add_seed_option(std::optional<std::uint64_t>& seed);
  // How a CSV file is written: --delimiter, what separates its fields;
  // --decimal-comma, for numbers with a comma in place of the point (and ';'
  // between the fields unless --delimiter says otherwise); --units-row,
  // whether the line after the header is a row of units.
  void add_csv_options(CsvFormat& format);
  // --pin PIN=COLUMN, as often as there are pins: the column that feeds a
  // pin, where it is not named as the pin.
  void add_pin_option(std::vector<PinMapping>& mappings);

  // The positional words, read from `words` (those after the command's
  // name) with the options set as they say; nothing when the words asked
  // for the help, which is printed. Throws UsageError.
  std::optional<std::vector<std::string>> read(const std::vector<std::string>& words);
  // How a complaint of the parser's own begins, should one ever come.
  static constexpr char kUnreadOptions[] = "cannot read the options: ";

  std::string help() const;
  // "blockhost calc --help", where a usage error points.
  std::string help_command() const { return "blockhost " + command_ + " --help"; }

 private:
  struct Positional {
    std::string name;
    bool required, repeated;
  };
  struct Help;  // what the usage line and the help show of the positionals
  // The positional words given, as many as the command takes: throws
  // UsageError for one missing or one too many.
  void require_positionals(const std::vector<std::string>& words) const;

  std::string command_, summary_;
  CLI::App app_;
  std::vector<Positional> positionals_;
  std::unique_ptr<Help> help_;
};

// --timeout's help where it limits each call into the library.
std::string call_limit_help();

// A command: its command line defined on `line`, and what runs it with the
// positional words that line read.
using CommandAction = std::function<int(const std::vector<std::string>& positionals)>;
CommandAction define_info(CommandLine& line);
CommandAction define_calc(CommandLine& line);
CommandAction define_check(CommandLine& line);
CommandAction define_compare(CommandLine& line);

}  // namespace cli
