// blockhost calc: the block evaluated once, or once per row of a CSV file,
// in a worker process that holds the library.
#define __USE_MINGW_ANSI_STDIO 1  // C99 long double formatting on Windows

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include "cli.h"
#include "csv.h"
#include "fpu.h"
#include "native_path.h"
#include "x87_settings.h"

namespace cli {

std::string format_value(const host::ExtendedBytes& value) {
  // The C libraries disagree on a NaN's sign; the x87's default NaN has it set.
  const long double number = host::to_long_double(value);
  if (std::isnan(number)) return std::signbit(number) ? "-nan" : "nan";
  char text[64];
  std::snprintf(text, sizeof text, "%.21Lg", number);
  return text;
}

std::string setting_text(std::uint16_t control) {
  std::string text = host::precision_and_rounding(control);
  bool any_unmasked = false;
  for (const x87::ExceptionFacts& exception : x87::kExceptions) {
    if ((control & exception.mask) == 0) {
      text += std::string(", ") + exception.name + " unmasked";
      any_unmasked = true;
    }
  }
  return any_unmasked ? text : text + ", exceptions masked";
}

std::uint16_t control_word_from(const Settings& settings) {
  if (!settings.control_word.empty()) {
    if (!settings.precision.empty() || !settings.rounding.empty() || !settings.unmask.empty()) {
      usage_error("--cw gives the whole control word; drop --precision, --rounding, --unmask");
    }
    char* end = nullptr;
    const unsigned long value = std::strtoul(settings.control_word.c_str(), &end, 16);
    if (*end != '\0' || value > 0xFFFF) usage_error("not a control word: " + settings.control_word);
    return static_cast<std::uint16_t>(value);
  }
  x87::Precision precision = x87::Precision::bits64;
  if (!settings.precision.empty()) {
    std::map<std::string, x87::Precision> names;
    for (const auto p : {x87::Precision::bits24, x87::Precision::bits53, x87::Precision::bits64}) {
      names[std::to_string(x87::precision_bits(p))] = p;
    }
    if (!names.count(settings.precision)) {
      usage_error("--precision is 24, 53 or 64, not " + settings.precision);
    }
    precision = names.at(settings.precision);
  }
  x87::Rounding rounding = x87::Rounding::nearest;
  if (!settings.rounding.empty()) {
    std::map<std::string, x87::Rounding> names;
    for (const auto r :
         {x87::Rounding::nearest, x87::Rounding::down, x87::Rounding::up, x87::Rounding::zero}) {
      names[x87::rounding_name(r)] = r;
    }
    if (!names.count(settings.rounding)) {
      usage_error("--rounding is nearest, down, up or zero, not " + settings.rounding);
    }
    rounding = names.at(settings.rounding);
  }
  std::uint16_t masks = x87::kAllExceptionsMasked;
  if (!settings.unmask.empty()) {
    std::map<std::string, std::uint16_t> names = {{x87::kInexactOtherName, x87::kInexactMask}};
    for (const x87::ExceptionFacts& exception : x87::kExceptions) {
      names[exception.name] = exception.mask;
    }
    const std::string& list = settings.unmask;
    std::size_t start = 0;
    while (start <= list.size()) {
      const std::size_t comma = std::min(list.find(',', start), list.size());
      const std::string name = list.substr(start, comma - start);
      if (!names.count(name)) usage_error("--unmask knows no exception '" + name + "'");
      masks = static_cast<std::uint16_t>(masks & ~names.at(name));
      start = comma + 1;
    }
  }
  return x87::control_word(precision, rounding, masks);
}

std::string not_a_number(const std::string& text) {
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    return "not a number: " + text + " (0x is followed by the 20 hex digits of an extended value)";
  }
  return "not a number: " + text;
}

std::string without_blanks(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

namespace {

// A decimal input beyond what an extended value holds is used as the
// nearest one there is (an infinity, a denormal or zero), and said so.
void warn_out_of_range(const std::string& pin, const std::string& text,
                       const host::ExtendedBytes& value, const std::string& where) {
  std::fprintf(stderr, "blockhost: %swarning: %s = %s is beyond the extended range; %s used\n",
               where.c_str(), escaped(pin).c_str(), text.c_str(), format_value(value).c_str());
}

int calc_once(LibrarySession& session, const std::vector<std::string>& values,
              std::uint16_t control) {
  const Pins& pins = session.pins();
  if (values.size() != pins.inputs.size()) {
    usage_error("the block has " + std::to_string(pins.inputs.size()) + " input(s), " +
                std::to_string(values.size()) + " value(s) given");
  }
  std::vector<host::ExtendedBytes> inputs;
  for (const std::string& text : values) {
    bool out_of_range = false;
    const auto value = host::parse_extended(text, &out_of_range);
    if (!value) usage_error(not_a_number(text));
    if (out_of_range) warn_out_of_range(pins.inputs[inputs.size()], text, *value, "");
    inputs.push_back(*value);
  }
  std::printf("x87 control word 0x%04X: %s\n", control, setting_text(control).c_str());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    std::printf("%-2s = %-26s %s\n", escaped(pins.inputs[i]).c_str(),
                format_value(inputs[i]).c_str(), host::to_hex(inputs[i]).c_str());
  }
  check_output();
  std::string fault;
  int status = kExitOk;
  const auto outputs = session.evaluate(inputs, fault, status);
  if (!outputs) {
    std::fprintf(stderr, "blockhost: %s\n", fault.c_str());
    return status;
  }
  for (std::size_t j = 0; j < outputs->size(); ++j) {
    std::printf("%-2s = %-26s %s\n", escaped(pins.outputs[j]).c_str(),
                format_value((*outputs)[j]).c_str(), host::to_hex((*outputs)[j]).c_str());
  }
  return kExitOk;
}

int calc_csv(std::unique_ptr<LibrarySession> session, const CalcRequest& request) {
  const std::string& source = *request.csv;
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
  const Pins pins = session->pins();
  CsvReader reader(in);
  CsvLine line;
  bool header_seen = false;
  int status = kExitOk;
  // A line that gives no results keeps its place in the output: its inputs
  // as they came (none when they cannot be shown), empty outputs, and the
  // reason in the last column; standard error says it with the line number.
  const std::size_t value_columns =
      pins.outputs.size() + (request.bytes ? pins.inputs.size() + pins.outputs.size() + 1 : 0);
  // A block with no inputs has no pins to name: its header is a blank line,
  // and every line after it, blank as a row of no values is, is a row.
  const bool no_inputs = pins.inputs.empty();
  // An output line: the input columns as the line gave them (none for a
  // block without inputs), then the cells that calc adds.
  const auto print_line = [&](const std::string& input_columns, std::vector<std::string> cells) {
    if (!no_inputs) cells.insert(cells.begin(), input_columns);
    std::string text;
    for (std::size_t i = 0; i < cells.size(); ++i) text.append(i == 0 ? "" : ",").append(cells[i]);
    std::printf("%s\n", text.c_str());
    // Each line as it is made, and none after the output has gone.
    check_output();
  };
  const auto row_error = [&](const std::string& message, int severity) {
    std::fprintf(stderr, "blockhost: %s line %zu: %s\n", source.c_str(), line.number,
                 message.c_str());
    if (status != kExitFailed) status = severity;
    std::string quoted = "\"";
    for (const char c : message) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    quoted += '"';
    // A line that could not be read, or has another number of fields than
    // the block has inputs, shows empty input columns: every line keeps the
    // header's columns.
    const bool as_given = line.error.empty() && line.fields.size() == pins.inputs.size();
    const std::string shown =
        as_given ? line.text : std::string(no_inputs ? 0 : pins.inputs.size() - 1, ',');
    std::vector<std::string> cells(value_columns);
    cells.push_back(quoted);
    print_line(shown, cells);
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
    if (line.blank() && !no_inputs) {
      std::printf("\n");  // kept, so that output lines match input lines
      continue;
    }
    const std::vector<std::string> fields = line.blank() ? std::vector<std::string>{} : line.fields;
    if (!header_seen) {
      if (fields != pins.inputs) {
        std::string expected;
        for (const auto& name : pins.inputs) expected += (expected.empty() ? "" : ",") + name;
        throw std::runtime_error(source + " line " + std::to_string(line.number) +
                                 (no_inputs
                                      ? ": the block has no inputs, so the header is a blank line"
                                      : ": the header must name the input pins: " + expected));
      }
      header_seen = true;
      std::vector<std::string> header = pins.outputs;
      if (request.bytes) {
        // Each value's stored bytes, and the setting: enough for compare to
        // evaluate the row again and compare bit for bit.
        for (const auto& name : pins.inputs) header.push_back(name + " bytes");
        for (const auto& name : pins.outputs) header.push_back(name + " bytes");
        header.push_back("control word");
      }
      header.push_back("error");
      print_line(line.text, header);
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
      bool out_of_range = false;
      const auto value = host::parse_extended(field, &out_of_range);
      if (!value) break;
      if (out_of_range) {
        warn_out_of_range(pins.inputs[inputs.size()], field, *value,
                          source + " line " + std::to_string(line.number) + ": ");
      }
      inputs.push_back(*value);
    }
    if (inputs.size() != fields.size()) {
      row_error("not a number: " + fields[inputs.size()], kExitFailed);
      continue;
    }
    std::string fault;
    int fault_status = kExitOk;
    std::optional<std::vector<host::ExtendedBytes>> outputs;
    try {
      outputs = session->evaluate(inputs, fault, fault_status);
    } catch (const LibraryError& error) {
      // The row that ended the worker is reported; the next rows get a new one.
      row_error(error.what(), kExitFailed);
      session = std::make_unique<LibrarySession>(request.library, request.control, request.timeout);
      continue;
    }
    if (!outputs) {
      row_error(fault, fault_status);
      continue;
    }
    // The row as it came, then the outputs.
    std::vector<std::string> cells;
    for (const auto& value : *outputs) cells.push_back(format_value(value));
    if (request.bytes) {
      for (const auto& value : inputs) cells.push_back(host::to_hex(value));
      for (const auto& value : *outputs) cells.push_back(host::to_hex(value));
      char control[8];
      std::snprintf(control, sizeof control, "0x%04X", request.control);
      cells.push_back(control);
    }
    cells.emplace_back();  // no error
    print_line(line.text, cells);
  }
  if (!header_seen) throw std::runtime_error(source + ": no header line naming the input pins");
  return status;
}

}  // namespace

// One evaluation for machines: the setting, each input and output by pin as
// printed and as stored, or the exception; a failure is the "error".
int calc_json(const CalcRequest& request) {
  nlohmann::ordered_json report;
  report["library"] = json_text(request.library);
  report["control_word"] = [&] {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", request.control);
    return std::string(text);
  }();
  report["setting"] = setting_text(request.control);
  int status = kExitOk;
  try {
    LibrarySession session(request.library, request.control, request.timeout);
    const Pins& pins = session.pins();
    if (request.values.size() != pins.inputs.size()) {
      usage_error("the block has " + std::to_string(pins.inputs.size()) + " input(s), " +
                  std::to_string(request.values.size()) + " value(s) given");
    }
    std::vector<host::ExtendedBytes> inputs;
    report["inputs"] = nlohmann::ordered_json::array();
    for (std::size_t i = 0; i < request.values.size(); ++i) {
      bool out_of_range = false;
      const auto value = host::parse_extended(request.values[i], &out_of_range);
      if (!value) usage_error(not_a_number(request.values[i]));
      inputs.push_back(*value);
      nlohmann::ordered_json item = {{"pin", json_text(pins.inputs[i])},
                                     {"value", format_value(*value)},
                                     {"bytes", host::to_hex(*value)}};
      if (out_of_range) item["beyond_range"] = json_text(request.values[i]);
      report["inputs"].push_back(item);
    }
    std::string fault;
    const auto outputs = session.evaluate(inputs, fault, status);
    if (!outputs) {
      report["exception"] = json_text(fault);
    } else {
      report["outputs"] = nlohmann::ordered_json::array();
      for (std::size_t j = 0; j < outputs->size(); ++j) {
        report["outputs"].push_back({{"pin", json_text(pins.outputs[j])},
                                     {"value", format_value((*outputs)[j])},
                                     {"bytes", host::to_hex((*outputs)[j])}});
      }
    }
  } catch (const UsageError&) {
    throw;
  } catch (const std::exception& error) {
    report["error"] = json_text(error.what());
    status = kExitFailed;
  }
  std::printf("%s\n", report.dump(2, ' ', true).c_str());
  return status;
}

namespace {

// A file given to --csv that cannot be one is named as what it is.
void require_csv_file(const std::string& path) {
  std::error_code error;
  const auto status = std::filesystem::status(host::native_path(path), error);
  if (status.type() == std::filesystem::file_type::not_found) {
    throw std::runtime_error(path + ": no such file");
  }
  if (std::filesystem::is_directory(status)) {
    throw std::runtime_error(path + " is a directory, not a CSV file");
  }
  if (!std::filesystem::is_regular_file(status)) return;  // a pipe, read as it comes
  std::ifstream file(host::native_path(path), std::ios::binary);
  char magic[4] = {};
  file.read(magic, sizeof magic);
  if ((magic[0] == 'M' && magic[1] == 'Z') || std::string(magic, 4) ==
                                                  "\x7F"
                                                  "ELF") {
    throw std::runtime_error(path + " is a library or a program, not a CSV file");
  }
}

}  // namespace

int calc(const CalcRequest& given) {
  // Spaces and tabs around a value are left out, as they are in a CSV field.
  CalcRequest request = given;
  for (std::string& value : request.values) value = without_blanks(value);
  if (request.json) {
    if (request.csv) usage_error("--json is for one evaluation; with --csv the output is CSV");
    return calc_json(request);
  }
  if (request.csv && !request.values.empty()) {
    usage_error("with --csv, give the library and no values");
  }
  if (request.bytes && !request.csv) usage_error("--bytes goes with --csv");
  if (request.csv && *request.csv != "-") require_csv_file(*request.csv);
  auto session =
      std::make_unique<LibrarySession>(request.library, request.control, request.timeout);
  if (request.csv) return calc_csv(std::move(session), request);
  return calc_once(*session, request.values, request.control);
}

}  // namespace cli
