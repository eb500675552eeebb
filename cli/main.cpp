// blockhost: loads a block library the way a simulation host does, shows what
// it is, evaluates it, and checks it against the block contract.
#define __USE_MINGW_ANSI_STDIO 1  // C99 long double formatting and parsing on Windows

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include "block_library.h"
#include "checker.h"
#include "csv.h"
#include "evaluate.h"
#include "extended.h"
#include "fpu.h"
#include "guarded_memory.h"
#include "image_info.h"
#include "known_blocks.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;           // the library or the data is at fault
constexpr int kExitUsage = 2;            // the command line is
constexpr int kExitException = 3;        // an x87 exception or fault raised inside Calculate
constexpr long kLongestTimeout = 86400;  // seconds

constexpr char kUsage[] =
    "usage: blockhost info LIB\n"
    "       blockhost calc [SETTINGS] LIB E0 [E1 ...]\n"
    "       blockhost calc [SETTINGS] LIB --csv FILE|-\n"
    "       blockhost check [--block NAME] [--json] [--timeout SECONDS] LIB\n"
    "       blockhost --help | --version | COMMAND --help\n";

// Each command's help; check's names the blocks this program knows.
const std::map<std::string, std::string> kCommandHelp = {
    {"info",
     "usage: blockhost info LIB\n"
     "Shows the library's exports with their ordinals, the name in its export table,\n"
     "what it imports, and its pins.\n"},
    {"calc",
     "usage: blockhost calc [SETTINGS] LIB E0 [E1 ...]\n"
     "       blockhost calc [SETTINGS] LIB --csv FILE|-\n"
     "Evaluates the block once, or once per row of a CSV file ('-' reads standard\n"
     "input) whose first line names the input pins; the output adds a column per\n"
     "output pin.\n"
     "Values are decimal numbers (the nearest extended value), inf, -inf, nan, or 0x\n"
     "and the 20 hex digits of an extended value, sign and exponent first. Results\n"
     "print with 21 significant digits, which read back to the same value.\n"
     "SETTINGS, the x87 control word in force during the call:\n"
     "  --precision 24|53|64          precision control (default 64)\n"
     "  --rounding nearest|down|up|zero  rounding control (default nearest)\n"
     "  --unmask LIST                 exceptions that trap, comma separated: invalid,\n"
     "                                denormal, zero, overflow, underflow, inexact\n"
     "  --cw 0xNNNN                   the whole control word instead of the three above\n"
     "An exception raised inside Calculate is reported by name; exit status 3.\n"},
    {"check",
     "usage: blockhost check [--block NAME] [--json] [--timeout SECONDS] LIB\n"
     "Checks the library against the block contract, check by check: exports and\n"
     "ordinals, export table name, sections, imports, the register convention,\n"
     "counts, names, memory use, state, exceptions and threads. With --block NAME\n"
     "(or a file named after a known block) also the formula, step by step, under\n"
     "all 12 precision and rounding settings. Known blocks: " +
         host::known_block_names() +
         ".\n"
         "--json prints the same for machines. A check that does not return within\n"
         "--timeout seconds (default 60) fails as a hang, and the report ends there.\n"
         "Exit status 0 only if no check fails.\n"},
};

// A command line that cannot be carried out: reported with the usage.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] void usage_error(const std::string& message) { throw UsageError(message); }

// The command line after the command: options with their values, and the
// remaining words in order. "-" and negative numbers are words, not options.
struct Arguments {
  std::map<std::string, std::string> options;
  std::vector<std::string> words;
};

Arguments parse_arguments(const std::vector<std::string>& args,
                          const std::map<std::string, bool>& known_options) {
  Arguments parsed;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() < 3 || arg.compare(0, 2, "--") != 0) {
      parsed.words.push_back(arg);
      continue;
    }
    const std::size_t equals = arg.find('=');
    const std::string name =
        arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
    const auto known = known_options.find(name);
    if (known == known_options.end()) usage_error("unknown option --" + name);
    std::string value;
    if (known->second) {  // takes a value
      if (equals != std::string::npos) {
        value = arg.substr(equals + 1);
      } else if (i + 1 < args.size()) {
        value = args[++i];
      } else {
        usage_error("--" + name + " needs a value");
      }
    } else if (equals != std::string::npos) {
      usage_error("--" + name + " takes no value");
    }
    parsed.options[name] = value;
  }
  return parsed;
}

std::string short_string(const std::uint8_t* buffer) {
  return std::string(reinterpret_cast<const char*>(buffer) + 1, buffer[0]);
}

// A pin's name, read into a buffer that ends at a no-access page: a library
// that writes past the longest short string faults instead of overwriting
// the host's stack.
std::string pin_name(const host::BlockLibrary& library, bool input, unsigned index) {
  const host::GuardedArea buffer(256);
  std::fill_n(buffer.data(), buffer.size(), 0);
  const auto pin = static_cast<std::uint8_t>(index);
  const host::CallRecord record =
      input ? library.input_name(pin, buffer.data()) : library.output_name(pin, buffer.data());
  if (record.fault != host::Fault::none) {
    throw std::runtime_error(std::string(input ? "InputName" : "OutputName") + "(" +
                             std::to_string(index) + ") faulted");
  }
  return short_string(buffer.data());
}

struct Pins {
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;
};

// A pin count, or the library's fault when the count export faults.
unsigned pin_count(const host::CallRecord& record, const char* export_name) {
  if (record.fault != host::Fault::none) {
    throw std::runtime_error(std::string(export_name) + " faulted: " + host::fault_name(record));
  }
  return host::count_of(record);
}

Pins read_pins(const host::BlockLibrary& library) {
  Pins pins;
  const unsigned inputs = pin_count(library.num_inputs(), "NumInputs");
  const unsigned outputs = pin_count(library.num_outputs(), "NumOutputs");
  for (unsigned i = 0; i < inputs; ++i) pins.inputs.push_back(pin_name(library, true, i));
  for (unsigned i = 0; i < outputs; ++i) pins.outputs.push_back(pin_name(library, false, i));
  return pins;
}

std::string format_value(const host::ExtendedBytes& value) {
  // The C libraries disagree on a NaN's sign; the x87's default NaN has it set.
  const long double number = host::to_long_double(value);
  if (std::isnan(number)) return std::signbit(number) ? "-nan" : "nan";
  char text[64];
  std::snprintf(text, sizeof text, "%.21Lg", host::to_long_double(value));
  return text;
}

// The control word the calc options ask for.
std::uint16_t control_word_from(const Arguments& args) {
  const auto option = [&](const char* name) -> const std::string* {
    const auto found = args.options.find(name);
    return found == args.options.end() ? nullptr : &found->second;
  };
  if (const std::string* word = option("cw")) {
    if (option("precision") || option("rounding") || option("unmask")) {
      usage_error("--cw gives the whole control word; drop --precision, --rounding, --unmask");
    }
    char* end = nullptr;
    const unsigned long value = std::strtoul(word->c_str(), &end, 16);
    if (word->empty() || *end != '\0' || value > 0xFFFF)
      usage_error("not a control word: " + *word);
    return static_cast<std::uint16_t>(value);
  }
  host::Precision precision = host::Precision::bits64;
  if (const std::string* bits = option("precision")) {
    const std::map<std::string, host::Precision> names = {{"24", host::Precision::bits24},
                                                          {"53", host::Precision::bits53},
                                                          {"64", host::Precision::bits64}};
    if (!names.count(*bits)) usage_error("--precision is 24, 53 or 64, not " + *bits);
    precision = names.at(*bits);
  }
  host::Rounding rounding = host::Rounding::nearest;
  if (const std::string* mode = option("rounding")) {
    const std::map<std::string, host::Rounding> names = {{"nearest", host::Rounding::nearest},
                                                         {"down", host::Rounding::down},
                                                         {"up", host::Rounding::up},
                                                         {"zero", host::Rounding::zero}};
    if (!names.count(*mode)) usage_error("--rounding is nearest, down, up or zero, not " + *mode);
    rounding = names.at(*mode);
  }
  std::uint16_t masks = host::kAllExceptionsMasked;
  if (const std::string* list = option("unmask")) {
    const std::map<std::string, std::uint16_t> names = {
        {"invalid", 0x01},   {"denormal", 0x02}, {"zero", 0x04},     {"overflow", 0x08},
        {"underflow", 0x10}, {"inexact", 0x20},  {"precision", 0x20}};
    std::size_t start = 0;
    while (start <= list->size()) {
      const std::size_t comma = std::min(list->find(',', start), list->size());
      const std::string name = list->substr(start, comma - start);
      if (!names.count(name)) usage_error("--unmask knows no exception '" + name + "'");
      masks = static_cast<std::uint16_t>(masks & ~names.at(name));
      start = comma + 1;
    }
  }
  return host::control_word(precision, rounding, masks);
}

// Evaluations of a block as a host makes them, on guarded areas kept from
// row to row.
class Evaluator {
 public:
  Evaluator(const host::BlockLibrary& library, std::size_t inputs, std::size_t outputs,
            std::uint16_t control)
      : library_(library), control_(control), areas_(inputs, outputs) {}

  // The outputs, or nothing when the call faulted; `fault` then says why.
  std::optional<std::vector<host::ExtendedBytes>> operator()(
      const std::vector<host::ExtendedBytes>& inputs, std::string& fault) {
    const host::Evaluation evaluation =
        host::evaluate(library_.address(host::Export::calculate), inputs, control_, areas_);
    if (evaluation.record.fault != host::Fault::none) {
      fault = host::fault_name(evaluation.record) + " inside Calculate";
      return std::nullopt;
    }
    return evaluation.values();
  }

 private:
  const host::BlockLibrary& library_;
  std::uint16_t control_;
  host::EvaluationAreas areas_;
};

int info(const std::string& path) {
  const host::LoadedModule module(path);
  const host::ImageInfo image = host::read_image_info(module);
  std::printf("library       %s\n", path.c_str());
  std::printf("format        %s\n", image.format.c_str());
  std::printf("export table  %s\n",
              image.export_table_name.empty() ? "(no name)" : image.export_table_name.c_str());
  if (!image.file_version.empty() || !image.file_description.empty()) {
    std::printf("version       %s\n", image.file_version.c_str());
    std::printf("description   %s\n", image.file_description.c_str());
  }
  std::printf("imports       %s\n", image.imports.empty() ? "none" : "");
  for (const std::string& import : image.imports)
    std::printf("                %s\n", import.c_str());
  std::printf("exports       ordinal  name\n");
  for (const host::ExportEntry& entry : image.exports) {
    bool listed = false;
    for (const block::ExportedFunction& expected : block::kExports)
      listed |= entry.name == expected.name;
    const std::string ordinal = entry.ordinal != 0 ? std::to_string(entry.ordinal) : "-";
    std::printf("              %-7s  %s%s\n", ordinal.c_str(),
                entry.name.empty() ? "(by ordinal only)" : entry.name.c_str(),
                listed ? "" : "  (not a block export)");
  }
  const host::BlockLibrary library(path, host::Binding::by_name);
  const Pins pins = read_pins(library);
  std::printf("inputs        %zu\n", pins.inputs.size());
  for (std::size_t i = 0; i < pins.inputs.size(); ++i) {
    std::printf("              %-7zu  %s\n", i, pins.inputs[i].c_str());
  }
  std::printf("outputs       %zu\n", pins.outputs.size());
  for (std::size_t j = 0; j < pins.outputs.size(); ++j) {
    std::printf("              %-7zu  %s\n", j, pins.outputs[j].c_str());
  }
  return kExitOk;
}

int calc_once(const host::BlockLibrary& library, const Pins& pins,
              const std::vector<std::string>& values, std::uint16_t control) {
  if (values.size() != pins.inputs.size()) {
    usage_error("the block has " + std::to_string(pins.inputs.size()) + " input(s), " +
                std::to_string(values.size()) + " value(s) given");
  }
  std::vector<host::ExtendedBytes> inputs;
  for (const std::string& text : values) {
    const auto value = host::parse_extended(text);
    if (!value) usage_error("not a number: " + text);
    inputs.push_back(*value);
  }
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    std::printf("%-2s = %-26s %s\n", pins.inputs[i].c_str(), format_value(inputs[i]).c_str(),
                host::to_hex(inputs[i]).c_str());
  }
  std::string fault;
  Evaluator evaluate(library, pins.inputs.size(), pins.outputs.size(), control);
  const auto outputs = evaluate(inputs, fault);
  if (!outputs) {
    std::fprintf(stderr, "blockhost: %s\n", fault.c_str());
    return kExitException;
  }
  for (std::size_t j = 0; j < outputs->size(); ++j) {
    std::printf("%-2s = %-26s %s\n", pins.outputs[j].c_str(), format_value((*outputs)[j]).c_str(),
                host::to_hex((*outputs)[j]).c_str());
  }
  return kExitOk;
}

int calc_csv(const host::BlockLibrary& library, const Pins& pins, const std::string& source,
             std::uint16_t control) {
  // Binary, so that on Windows a Ctrl-Z is a bad byte, not the end of the input.
  std::ifstream file;
  if (source != "-") {
    file.open(source, std::ios::binary);
    if (!file) throw std::runtime_error("cannot read " + source);
  } else {
#if defined(_WIN32)
    _setmode(_fileno(stdin), _O_BINARY);
#endif
  }
  std::istream& in = source == "-" ? std::cin : file;
  Evaluator evaluate(library, pins.inputs.size(), pins.outputs.size(), control);
  cli::CsvReader reader(in);
  cli::CsvLine line;
  bool header_seen = false;
  int status = kExitOk;
  const auto row_error = [&](const std::string& message, int severity) {
    std::fprintf(stderr, "blockhost: %s line %zu: %s\n", source.c_str(), line.number,
                 message.c_str());
    if (status != kExitFailed) status = severity;
  };
  while (reader.next(line)) {
    if (!line.error.empty()) {
      if (!header_seen) {
        throw std::runtime_error(source + " line " + std::to_string(line.number) + ": " +
                                 line.error);
      }
      row_error(line.error, kExitFailed);
      continue;
    }
    if (line.blank()) continue;
    const std::vector<std::string>& fields = line.fields;
    if (!header_seen) {
      if (fields != pins.inputs) {
        std::string expected;
        for (const auto& name : pins.inputs) expected += (expected.empty() ? "" : ",") + name;
        throw std::runtime_error(source + " line " + std::to_string(line.number) +
                                 ": the header must name the input pins: " + expected);
      }
      header_seen = true;
      std::string header = line.text;
      for (const auto& name : pins.outputs) header += "," + name;
      std::printf("%s\n", header.c_str());
      continue;
    }
    if (fields.size() != pins.inputs.size()) {
      row_error(std::to_string(fields.size()) + " field(s), the block has " +
                    std::to_string(pins.inputs.size()) + " input(s)",
                kExitFailed);
      continue;
    }
    std::vector<host::ExtendedBytes> inputs;
    for (const std::string& field : fields) {
      const auto value = host::parse_extended(field);
      if (!value) break;
      inputs.push_back(*value);
    }
    if (inputs.size() != fields.size()) {
      row_error("not a number: " + fields[inputs.size()], kExitFailed);
      continue;
    }
    std::string fault;
    const auto outputs = evaluate(inputs, fault);
    if (!outputs) {
      row_error(fault, kExitException);
      continue;
    }
    // The row as it came, then the outputs.
    std::string row = line.text;
    for (const auto& value : *outputs) row.append(",").append(format_value(value));
    std::printf("%s\n", row.c_str());
  }
  if (!header_seen) throw std::runtime_error(source + ": no header line naming the input pins");
  return status;
}

int calc(const Arguments& args) {
  const std::uint16_t control = control_word_from(args);
  if (args.words.empty()) usage_error("calc needs a library");
  const auto csv = args.options.find("csv");
  if (csv != args.options.end() && args.words.size() != 1) {
    usage_error("with --csv, give the library and no values");
  }
  const host::BlockLibrary library(args.words[0], host::Binding::by_name);
  const Pins pins = read_pins(library);
  if (csv != args.options.end()) return calc_csv(library, pins, csv->second, control);
  return calc_once(library, pins,
                   std::vector<std::string>(args.words.begin() + 1, args.words.end()), control);
}

std::string json_string(const std::string& text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) {
      // Control characters, and bytes of no known encoding as the code
      // points of the same number, so that the output is always valid JSON.
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned char>(c));
      quoted += escape;
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

void print_check_line(const host::CheckResult& result) {
  std::printf("%s  %-12s  %s\n", host::verdict_name(result.verdict), result.name.c_str(),
              result.reason.c_str());
  std::fflush(stdout);
}

// The report's end: the summary line, or the whole report as JSON.
int finish_check_report(const std::string& path, const std::string& block, bool json,
                        const std::vector<host::CheckResult>& results) {
  std::map<host::Verdict, int> tally;
  int not_run = 0;
  for (const auto& result : results) {
    ++tally[result.verdict];
    not_run += result.reason.rfind("not run:", 0) == 0;
  }
  const bool passed = tally[host::Verdict::fail] == 0 && !results.empty();
  if (json) {
    std::printf("{\"library\": %s, \"block\": %s, \"passed\": %s, \"checks\": [\n",
                json_string(path).c_str(), block.empty() ? "null" : json_string(block).c_str(),
                passed ? "true" : "false");
    for (std::size_t i = 0; i < results.size(); ++i) {
      std::string verdict = host::verdict_name(results[i].verdict);
      for (char& c : verdict) c = static_cast<char>(c - 'A' + 'a');
      std::printf("  {\"check\": %s, \"result\": %s, \"reason\": %s}%s\n",
                  json_string(results[i].name).c_str(), json_string(verdict).c_str(),
                  json_string(results[i].reason).c_str(), i + 1 < results.size() ? "," : "");
    }
    std::printf("]}\n");
  } else {
    std::printf(
        "%d passed, %d failed, %d warning(s), %d skipped%s\n", tally[host::Verdict::pass],
        tally[host::Verdict::fail], tally[host::Verdict::warn], tally[host::Verdict::skip],
        not_run ? (" (" + std::to_string(not_run) + " of the failed not run)").c_str() : "");
  }
  std::fflush(stdout);
  return passed ? kExitOk : kExitFailed;
}

int check(const Arguments& args) {
  if (args.words.size() != 1) usage_error("check needs exactly one library");
  const std::string& path = args.words[0];
  std::string block = host::block_named_by_file(path);
  if (const auto named = args.options.find("block"); named != args.options.end()) {
    if (host::find_known_block(named->second) == nullptr) {
      usage_error("no known block " + named->second + "; known: " + host::known_block_names());
    }
    block = named->second;
  }
  long timeout_seconds = 60;
  if (const auto timeout = args.options.find("timeout"); timeout != args.options.end()) {
    char* end = nullptr;
    errno = 0;
    timeout_seconds = std::strtol(timeout->second.c_str(), &end, 10);
    // Up to a day: a longer limit is no limit, and would overflow the clock.
    if (timeout->second.empty() || *end != '\0' || errno != 0 || timeout_seconds <= 0 ||
        timeout_seconds > kLongestTimeout) {
      usage_error("--timeout is a number of seconds from 1 to " + std::to_string(kLongestTimeout) +
                  ", not " + timeout->second);
    }
  }
  const bool json = args.options.count("json") != 0;
  if (!json) {
    std::printf("%s%s\n", path.c_str(), block.empty() ? "" : (" (" + block + ")").c_str());
  }

  // The checks run on a thread of their own, so that a library that never
  // returns is reported (it cannot be stopped, only left behind at exit).
  std::mutex mutex;
  std::condition_variable changed;
  std::string current = "load";
  auto since = std::chrono::steady_clock::now();
  std::vector<host::CheckResult> results;
  bool done = false;
  std::string load_error;
  const host::CheckProgress progress{[&](const std::string& name) {
                                       const std::lock_guard lock(mutex);
                                       current = name;
                                       since = std::chrono::steady_clock::now();
                                       changed.notify_all();
                                     },
                                     [&](const host::CheckResult& result) {
                                       const std::lock_guard lock(mutex);
                                       results.push_back(result);
                                       if (!json) print_check_line(result);
                                     }};
  std::thread checking([&] {
    std::string error;
    try {
      host::check_library(path, block, progress);
    } catch (const std::exception& failure) {
      error = failure.what();
    }
    const std::lock_guard lock(mutex);
    load_error = error;
    done = true;
    changed.notify_all();
  });
  std::unique_lock lock(mutex);
  const auto limit = std::chrono::seconds(timeout_seconds);
  while (!done) {
    if (changed.wait_until(lock, since + limit) == std::cv_status::timeout && !done &&
        std::chrono::steady_clock::now() >= since + limit) {
      const host::CheckResult hung{
          current, host::Verdict::fail,
          "did not return within " + std::to_string(timeout_seconds) + " s: the library hangs"};
      results.push_back(hung);
      if (!json) print_check_line(hung);
      const int status = finish_check_report(path, block, json, results);
      std::_Exit(status == kExitOk ? kExitFailed : status);
    }
  }
  lock.unlock();
  checking.join();
  if (!load_error.empty()) {
    if (json) {
      std::printf(
          "{\"library\": %s, \"block\": %s, \"passed\": false, \"error\": %s, \"checks\": []}\n",
          json_string(path).c_str(), block.empty() ? "null" : json_string(block).c_str(),
          json_string(load_error).c_str());
      std::fflush(stdout);
    }
    throw std::runtime_error(load_error);
  }
  return finish_check_report(path, block, json, results);
}

bool wants_help(const std::vector<std::string>& args) {
  for (const auto& arg : args) {
    if (arg == "--help" || arg == "-h") return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    std::fputs(kUsage, stderr);
    return kExitUsage;
  }
  const std::string& command = args[0];
  if (command == "--help" || command == "-h" || command == "help") {
    if (args.size() > 1 && kCommandHelp.count(args[1])) {
      std::fputs(kCommandHelp.at(args[1]).c_str(), stdout);
    } else {
      std::fputs(kUsage, stdout);
    }
    return kExitOk;
  }
  if (command == "--version") {
    std::printf("blockhost %s\n", BLOCKS_VERSION);
    return kExitOk;
  }
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  try {
    if (!kCommandHelp.count(command)) usage_error("unknown command " + command);
    if (wants_help(rest)) {
      std::fputs(kCommandHelp.at(command).c_str(), stdout);
      return kExitOk;
    }
    if (command == "info") {
      const Arguments parsed = parse_arguments(rest, {});
      if (parsed.words.size() != 1) usage_error("info needs exactly one library");
      return info(parsed.words[0]);
    }
    if (command == "calc") {
      return calc(parse_arguments(rest, {{"precision", true},
                                         {"rounding", true},
                                         {"unmask", true},
                                         {"cw", true},
                                         {"csv", true}}));
    }
    return check(parse_arguments(rest, {{"block", true}, {"json", false}, {"timeout", true}}));
  } catch (const UsageError& error) {
    std::fprintf(stderr, "blockhost: %s\n%s", error.what(), kUsage);
    return kExitUsage;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "blockhost: %s\n", error.what());
    return kExitFailed;
  }
}
