// blockhost: loads a block library the way a simulation host does, shows what
// it is, evaluates it, and checks it against the block contract. The library
// itself only ever runs in a worker process (blockhost --worker ...).
#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "checker.h"
#include "cli.h"
#include "csv.h"
#include "known_blocks.h"

namespace cli {
namespace {

constexpr char kExitStatuses[] =
    "Exit status: 0 success; 1 the library or the data is at fault (a check failed, a\n"
    "row was bad, the library cannot be loaded, faulted (an access violation or any\n"
    "other processor exception), ended its worker or hung); 2 the command line is\n"
    "wrong; 3 an x87 exception that the caller unmasked was raised inside Calculate.";

constexpr char kValuesHelp[] =
    "Values are decimal numbers (the nearest extended value), inf, -inf, nan, or 0x\n"
    "and the 20 hex digits of an extended value, sign and exponent first. Results\n"
    "print with 21 significant digits, which read back to the same value. A decimal\n"
    "number beyond the extended range is used as an infinity (or, below its smallest\n"
    "denormal, as zero), with a warning on standard error.\n";

const std::string kCallLimit =
    "SECONDS one call into the library may take before it counts as hung, after " +
    std::to_string(cli::protocol::kStartingTime.count()) +
    " s for its worker to start; the calls come one after another, so the command ends within "
    "that for each";

// --timeout: whole seconds up to a day, which the clock can always hold.
// `limit` says what it limits and so how long the command can take.
void add_timeout_option(CLI::App& command, std::chrono::seconds& timeout,
                        const std::string& limit) {
  command
      .add_option_function<std::string>(
          "--timeout",
          [&timeout](const std::string& text) {
            char* end = nullptr;
            errno = 0;
            const long seconds = std::strtol(text.c_str(), &end, 10);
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

// --delimiter: what separates the fields of a CSV file.
void add_delimiter_option(CLI::App& command, char& delimiter) {
  command
      .add_option_function<std::string>(
          "--delimiter",
          [&delimiter](const std::string& text) {
            const auto chosen = delimiter_from(text);
            if (!chosen) usage_error("--delimiter is , ; | or tab, not " + text);
            delimiter = *chosen;
          },
          "what separates the CSV fields: , (the default), ; | or tab (or a tab itself)")
      ->type_name("CHAR");
}

bool is_command(const std::string& word) {
  return word == "info" || word == "calc" || word == "check" || word == "compare" || word == "help";
}

std::string unknown_option_in(const std::vector<std::string>& words) {
  for (const std::string& word : words) {
    if (word.size() > 2 && word.compare(0, 2, "--") == 0) return word;
  }
  return "";
}

}  // namespace

std::string json_text(const std::string& bytes) {
  std::string text;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      text += c;
    } else {
      text += static_cast<char>(0xC0 | (byte >> 6));
      text += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return text;
}

int run(int argc, char** argv) {
  CLI::App app{
      "Loads a block library the way a simulation host does, shows what it is,\n"
      "evaluates it, and checks it against the block contract.",
      "blockhost"};
  app.footer(kExitStatuses);
  // A path such as /tmp/x.dll is a path, also on Windows (and under Wine).
  app.allow_windows_style_options(false);
  app.set_version_flag("--version", std::string("blockhost ") + BLOCKS_VERSION);
  app.require_subcommand(1);

  std::string info_library;
  std::chrono::seconds info_timeout{kDefaultTimeout};
  CLI::App* info = app.add_subcommand("info", "what the library is: exports, imports, pins");
  const std::string info_text =
      "Shows the library's exports with their ordinals, the name in its export table, what\n"
      "it imports and its version resource, all read from the file as data, and its pins,\n"
      "read in a worker process (only for a library of this system).\n";
  info->add_option("LIB", info_library, "the block library")->required();
  bool info_json = false;
  info->add_flag("--json", info_json, "the same for machines");
  add_timeout_option(*info, info_timeout, kCallLimit);
  info->footer(info_text + kExitStatuses);

  CalcRequest calc_request;
  Settings settings;
  CLI::App* calc = app.add_subcommand("calc", "evaluates the block for given inputs");
  const std::string calc_text =
      std::string(
          "Evaluates the block once, or once per row of a CSV file ('-' reads standard\n"
          "input) whose first line names its columns: each input pin, in any order, and\n"
          "any other columns, which are carried through (for a block without inputs it\n"
          "may be a blank line; each line after it is then a row). The output is each\n"
          "line with a column per output pin and an error column added. An exception\n"
          "raised inside Calculate is reported by name. Standard error ends with the\n"
          "rows read, evaluated and refused, and the time.\n") +
      kValuesHelp;
  calc->add_option("LIB", calc_request.library, "the block library")->required();
  calc->add_option("--csv", calc_request.csv, "a CSV file of inputs, or - for standard input")
      ->type_name("FILE|-");
  calc->add_option("--precision", settings.precision,
                   "precision control: 24, 53 or 64 (default 64)")
      ->type_name("24|53|64");
  calc->add_option("--rounding", settings.rounding,
                   "rounding control: nearest, down, up or zero (default nearest)")
      ->type_name("MODE");
  calc->add_option("--unmask", settings.unmask,
                   "exceptions that trap, comma separated: invalid, denormal, zero, overflow,\n"
                   "underflow, inexact")
      ->type_name("LIST");
  calc->add_option("--cw", settings.control_word,
                   "the whole x87 control word, in hex, instead of the three above")
      ->type_name("0xNNNN");
  calc->add_flag("--bytes", calc_request.bytes,
                 "with --csv: also each input and output as its 10 stored bytes, and the control\n"
                 "word, so that compare can check a later build against the results");
  calc->add_flag("--json", calc_request.json, "one evaluation, for machines");
  add_delimiter_option(*calc, calc_request.delimiter);
  add_timeout_option(*calc, calc_request.timeout, kCallLimit);
  // The values come last, and may look like options (-inf, -5).
  calc->allow_extras();
  calc->footer(calc_text + kExitStatuses);

  CheckRequest check_request;
  CLI::App* check = app.add_subcommand("check", "checks the library against the block contract");
  const std::string check_text =
      "Checks the library against the block contract, check by check: exports and\n"
      "ordinals, export table name, sections, imports, loading, the register convention,\n"
      "counts, names, memory use, state, exceptions and threads. With --block NAME (or a\n"
      "file named after a known block) also the formula, step by step, under all 12\n"
      "precision and rounding settings. Each check runs in a worker process; one that\n"
      "ends its worker or hangs fails, and the next checks run in a new worker.\n"
      "Exit status 0 only if every check that applies ran and passed.\n";
  check->add_option("LIB", check_request.library, "the block library")->required();
  check
      ->add_option("--block", check_request.block,
                   "the known block whose formula to check: " + host::known_block_names())
      ->type_name("NAME");
  check->add_flag("--json", check_request.json, "the report as JSON");
  add_timeout_option(*check, check_request.timeout,
                     "SECONDS one check may take before the library counts as hung; each check "
                     "runs once, in a worker given " +
                         std::to_string(cli::protocol::kStartingTime.count()) +
                         " s more to start, so check ends within that many checks times (SECONDS "
                         "+ " +
                         std::to_string(cli::protocol::kStartingTime.count()) + ")");
  check->footer(check_text + kExitStatuses);

  CompareRequest compare_request;
  CLI::App* compare =
      app.add_subcommand("compare", "compares two libraries, or one with recorded results");
  const std::string compare_text =
      "Evaluates two libraries with the same pins on the inputs of check's formula check\n"
      "(special values against each other, boundary exponents, seeded random values)\n"
      "under all 12 precision and rounding settings and with each exception unmasked,\n"
      "and compares the results bit for bit, and which inputs trap. Given a CSV file\n"
      "that calc --csv FILE --bytes wrote instead of a second library, evaluates each of\n"
      "its rows again under the control word it names and compares with the bytes it\n"
      "holds. Prints \"N results equal\", or the first differences and how many.\n"
      "Exit status 0 only if every result is equal.\n";
  compare->add_option("LIB", compare_request.library, "the block library")->required();
  compare
      ->add_option("OTHER", compare_request.other,
                   "a second library, or results recorded by calc --csv FILE --bytes")
      ->required();
  compare->add_flag("--json", compare_request.json, "the verdict as JSON");
  add_delimiter_option(*compare, compare_request.delimiter);
  add_timeout_option(*compare, compare_request.timeout, kCallLimit);
  compare->footer(compare_text + kExitStatuses);

  // "blockhost help COMMAND", as well as "blockhost COMMAND --help".
  std::string help_topic;
  CLI::App* help = app.add_subcommand("help", "the help of a command: blockhost help COMMAND");
  help->add_option("COMMAND", help_topic);

  if (argc >= 2 && argv[1][0] != '-' && !is_command(argv[1])) {
    std::fprintf(stderr, "blockhost: unknown command %s\nRun blockhost --help for the commands.\n",
                 argv[1]);
    return kExitUsage;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "blockhost: %s\nRun blockhost --help for the commands and options.\n",
                 e.what());
    return kExitUsage;
  } catch (const UsageError& error) {
    std::fprintf(stderr, "blockhost: %s\n", error.what());
    return kExitUsage;
  }

  try {
    if (help->parsed()) {
      for (CLI::App* command : {info, calc, check, compare}) {
        if (command->get_name() == help_topic) {
          std::fputs(command->help().c_str(), stdout);
          return kExitOk;
        }
      }
      std::fputs(app.help().c_str(), stdout);
      return kExitOk;
    }
    if (info->parsed()) return cli::info(info_library, info_timeout, info_json);
    if (calc->parsed()) {
      calc_request.values = calc->remaining();
      if (const std::string option = unknown_option_in(calc_request.values); !option.empty()) {
        usage_error("unknown option " + option);
      }
      calc_request.control = control_word_from(settings);
      return cli::calc(calc_request);
    }
    if (compare->parsed()) return cli::compare(compare_request);
    if (!check_request.block.empty() && host::find_known_block(check_request.block) == nullptr) {
      usage_error("no known block " + check_request.block +
                  "; known: " + host::known_block_names());
    }
    return cli::check(check_request);
  } catch (const UsageError& error) {
    std::fprintf(stderr, "blockhost: %s\nRun blockhost %s --help for its options.\n", error.what(),
                 calc->parsed() ? "calc" : "check");
    return kExitUsage;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "blockhost: %s\n", error.what());
    return kExitFailed;
  }
}

}  // namespace cli

#if defined(_WIN32)
// The C runtime leaves errno unset when a write to a pipe or a full disk
// fails; the system's last error says which it was.
extern "C" __declspec(dllimport) unsigned long __stdcall GetLastError();
#endif

namespace cli {

namespace {

// Why a write failed, told once: a reader that has gone ends the command
// quietly (OutputClosed), anything else with its reason.
void output_failed(int error) {
  static bool told = false;
  if (told) return;
  told = true;
#if defined(_WIN32)
  const unsigned long system_error = GetLastError();
  // The pipe broken, being closed, or with no reader.
  if (system_error == 109 || system_error == 232 || system_error == 233) error = EPIPE;
  if (error == 0 && (system_error == 39 || system_error == 112)) error = ENOSPC;  // disk full
#endif
  if (error == EPIPE) throw OutputClosed{};
  std::string reason = error != 0 ? std::strerror(error) : "a write failed";
#if defined(_WIN32)
  if (error == 0) reason += " (system error " + std::to_string(system_error) + ")";
#endif
  throw std::runtime_error("cannot write the output: " + reason);
}

}  // namespace

void check_output() {
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) output_failed(errno);
}

void write_output(const std::string& text) {
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) output_failed(errno);
  check_output();
}

}  // namespace cli

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "--worker") {
    return cli::run_worker(std::vector<std::string>(argv + 2, argv + argc));
  }
  // What a command wrote is looked at once more as it ends: a write that
  // failed is never an exit 0. A reader that has gone ends it quietly.
  try {
    const int status = cli::run(argc, argv);
    cli::check_output();
    return status;
  } catch (const cli::OutputClosed&) {
    return cli::kExitFailed;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "blockhost: %s\n", error.what());
    return cli::kExitFailed;
  }
}
