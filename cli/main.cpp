// blockhost: loads a block library the way a simulation host does, shows what
// it is, evaluates it, and checks it against the block contract. The library
// itself only ever runs in a worker process (blockhost --worker ...).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli.h"
#include "command_line.h"
#include "native_path.h"

namespace cli {
namespace {

struct CommandEntry {
  const char* name;
  CommandAction (*define)(CommandLine& line);
};
constexpr CommandEntry kCommands[] = {{"info", define_info},
                                      {"calc", define_calc},
                                      {"check", define_check},
                                      {"compare", define_compare}};

std::string command_names() {
  std::string names;
  for (const CommandEntry& entry : kCommands)
    names += std::string(names.empty() ? "" : ", ") + entry.name;
  return names;
}

const CommandEntry* find_command(const std::string& name) {
  for (const CommandEntry& entry : kCommands) {
    if (name == entry.name) return &entry;
  }
  return nullptr;
}

// blockhost's own help: the commands, each with its line.
std::string overview() {
  std::string text =
      "Loads a block library the way a simulation host does, shows what it is,\n"
      "evaluates it, and checks it against the block contract.\n"
      "Usage: blockhost COMMAND [OPTIONS] ARGUMENTS...\n"
      "       blockhost help [COMMAND]\n"
      "       blockhost --version\n\nCommands:\n";
  for (const CommandEntry& entry : kCommands) {
    CommandLine line(entry.name);
    entry.define(line);
    std::string row = "  " + std::string(entry.name);
    row.resize(12, ' ');
    text += row + line.summary() + "\n";
  }
  text +=
      "  help      the commands, or the help of one: blockhost help COMMAND\n\n"
      "blockhost COMMAND --help (or blockhost help COMMAND) shows a command's options.\n\n";
  return text + kExitStatuses + "\n";
}

[[noreturn]] void top_level_error(const std::string& message) {
  throw UsageError(message + "; see blockhost --help");
}

}  // namespace

int run(const std::vector<std::string>& arguments) {
  std::string help_for;  // the command whose help a usage error points at
  try {
    if (arguments.empty()) top_level_error("no command given; the commands are " + command_names());
    const std::string& first = arguments[0];
    if (first == "--help" || first == "-h" || (first == "help" && arguments.size() == 1)) {
      std::fputs(overview().c_str(), stdout);
      return kExitOk;
    }
    if (first == "--version") {
      if (arguments.size() > 1) top_level_error("--version takes nothing after it");
      std::printf("blockhost %s\n", BLOCKS_VERSION);
      return kExitOk;
    }
    if (first == "help") {
      const CommandEntry* entry = find_command(arguments[1]);
      if (entry == nullptr) {
        throw UsageError("help: no command " + arguments[1] + "; the commands are " +
                         command_names() + "; see blockhost help");
      }
      if (arguments.size() > 2) {
        throw UsageError("help takes one command, not " + arguments[2] + " after " + arguments[1] +
                         "; see blockhost help");
      }
      CommandLine line(entry->name);
      entry->define(line);
      std::fputs(line.help().c_str(), stdout);
      return kExitOk;
    }
    if (!first.empty() && first[0] == '-') top_level_error("unknown option " + first);
    const CommandEntry* entry = find_command(first);
    if (entry == nullptr) top_level_error("unknown command " + first);
    CommandLine line(entry->name);
    const CommandAction action = entry->define(line);
    help_for = line.help_command();
    const auto positionals =
        line.read(std::vector<std::string>(arguments.begin() + 1, arguments.end()));
    if (!positionals) return kExitOk;  // the help, printed
    return action(*positionals);
  } catch (const UsageError& error) {
    std::fprintf(stderr, "blockhost: %s%s\n", error.what(),
                 help_for.empty() ? "" : ("; see " + help_for).c_str());
    return kExitUsage;
  }
}

}  // namespace cli

int main(int argc, char** argv) {
  std::vector<std::string> arguments = host::program_arguments(argc, argv);
  if (!arguments.empty() && arguments[0] == "--worker") {
    return cli::run_worker(std::vector<std::string>(arguments.begin() + 1, arguments.end()));
  }
  // What a command wrote is looked at once more as it ends: a write that
  // failed is never an exit 0. A reader that has gone ends it quietly.
  try {
    const int status = cli::run(arguments);
    cli::check_output();
    return status;
  } catch (const cli::OutputClosed&) {
    return cli::kExitFailed;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "blockhost: %s\n", error.what());
    return cli::kExitFailed;
  }
}
