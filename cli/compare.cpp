// blockhost compare: two libraries with the same pins evaluated on the same
// inputs as check's formula check, under all twelve precision and rounding
// settings and with each exception unmasked, result for result and bit for
// bit; or one library against results that calc --csv --bytes recorded.
#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "checker.h"
#include "cli.h"
#include "csv.h"
#include "fpu.h"
#include "native_path.h"
#include "x87_settings.h"

namespace cli {
namespace {

constexpr std::size_t kDifferencesShown = 5;
constexpr std::size_t kDifferencesInJson = 50;

std::string control_text(std::uint16_t control) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", control);
  return text;
}

std::string outcome_text(const Pins& pins, const Outcome& outcome) {
  if (!outcome.fault.empty()) return outcome.fault;
  std::string text;
  for (std::size_t j = 0; j < outcome.outputs.size(); ++j) {
    text += (j ? " " : "") + escaped(pins.outputs[j]) + "=" + host::to_hex(outcome.outputs[j]);
  }
  return text;
}

std::string inputs_text(const Pins& pins, const std::vector<host::ExtendedBytes>& inputs) {
  std::string text;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    text += (i ? " " : "") + escaped(pins.inputs[i]) + "=" + host::to_hex(inputs[i]);
  }
  return text;
}

bool same(const Outcome& a, const Outcome& b) {
  return a.fault == b.fault && a.outputs == b.outputs;
}

struct Difference {
  std::string where;  // a line of the recorded file, or empty
  Request request;
  Outcome first, second;
};

// The verdict: how many agree, the first few that differ.
int report(const CompareRequest& request, const Pins& pins, std::size_t compared,
           const std::vector<Difference>& differences, const char* second_name) {
  if (request.json) {
    nlohmann::ordered_json json;
    json["library"] = json_text(request.library);
    json[second_name] = json_text(request.other);
    json["compared"] = compared;
    json["differing"] = differences.size();
    json["equal"] = differences.empty();
    json["differences"] = nlohmann::ordered_json::array();
    for (std::size_t k = 0; k < differences.size() && k < kDifferencesInJson; ++k) {
      const Difference& d = differences[k];
      nlohmann::ordered_json entry;
      if (!d.where.empty()) entry["line"] = d.where;
      entry["control_word"] = control_text(d.request.control);
      entry["setting"] =
          setting_text(d.request.control) + " (" + control_text(d.request.control) + ")";
      entry["inputs"] = inputs_text(pins, d.request.inputs);
      entry["library_gave"] = json_text(outcome_text(pins, d.first));
      entry[std::string(second_name) + "_gave"] = json_text(outcome_text(pins, d.second));
      json["differences"].push_back(entry);
    }
    std::printf("%s\n", json.dump(2, ' ', true).c_str());
    check_output();
    return differences.empty() ? kExitOk : kExitFailed;
  }
  if (differences.empty()) {
    std::printf("%zu results equal\n", compared);
    check_output();
    return kExitOk;
  }
  std::printf("%zu of %zu results differ\n", differences.size(), compared);
  for (std::size_t k = 0; k < differences.size() && k < kDifferencesShown; ++k) {
    const Difference& d = differences[k];
    std::printf(
        "%s%s, %s:\n  %s gave %s\n  %s gave %s\n", d.where.empty() ? "" : (d.where + ", ").c_str(),
        (setting_text(d.request.control) + " (" + control_text(d.request.control) + ")").c_str(),
        inputs_text(pins, d.request.inputs).c_str(), request.library.c_str(),
        outcome_text(pins, d.first).c_str(), request.other.c_str(),
        outcome_text(pins, d.second).c_str());
  }
  if (differences.size() > kDifferencesShown) {
    std::printf("and %zu more\n", differences.size() - kDifferencesShown);
  }
  check_output();
  return kExitFailed;
}

int compare_libraries(const CompareRequest& request) {
  const std::uint16_t usual = host::control_word(host::Precision::bits64, host::Rounding::nearest);
  LibrarySession first(request.library, usual, request.timeout);
  LibrarySession second(request.other, usual, request.timeout);
  const Pins& pins = first.pins();
  if (pins.inputs != second.pins().inputs || pins.outputs != second.pins().outputs) {
    const auto describe = [](const Pins& p) {
      std::string text;
      for (const auto& name : p.inputs) text += escaped(name) + " ";
      text += "->";
      for (const auto& name : p.outputs) text += " " + escaped(name);
      return text;
    };
    throw LibraryError("the libraries have other pins: " + describe(pins) + " against " +
                       describe(second.pins()));
  }
  const auto rows = host::formula_check_inputs(static_cast<unsigned>(pins.inputs.size()));
  std::vector<Request> requests;
  for (const host::X87Setting& setting : host::kX87Settings) {
    for (const auto& row : rows) requests.push_back({setting.control_word(), row});
  }
  // Which inputs trap, each exception unmasked alone.
  for (const x87::ExceptionFacts& exception : x87::kExceptions) {
    const auto control = static_cast<std::uint16_t>(usual & ~exception.mask);
    for (const auto& row : rows) requests.push_back({control, row});
  }
  const std::vector<Outcome> a = first.evaluate_all(requests);
  const std::vector<Outcome> b = second.evaluate_all(requests);
  std::vector<Difference> differences;
  for (std::size_t k = 0; k < requests.size(); ++k) {
    if (!same(a[k], b[k])) differences.push_back({"", requests[k], a[k], b[k]});
  }
  return report(request, pins, requests.size(), differences, "other");
}

// A recorded file: the header names each input and output, then "NAME
// bytes" for each of them and "control word"; each row holds their values.
int compare_recorded(const CompareRequest& request) {
  std::ifstream file(request.other, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + request.other);
  LibrarySession session(request.library,
                         host::control_word(host::Precision::bits64, host::Rounding::nearest),
                         request.timeout);
  const Pins& pins = session.pins();
  CsvReader reader(file);
  CsvLine line;
  std::map<std::string, std::size_t> column;
  std::vector<std::size_t> lines;
  std::vector<Request> requests;
  std::vector<Outcome> recorded;
  std::vector<std::size_t> not_compared;  // lines calc recorded no results for
  const auto bad = [&](const std::string& why) {
    throw std::runtime_error(request.other + " line " + std::to_string(line.number) + ": " + why);
  };
  while (reader.next(line)) {
    if (!line.error.empty()) bad(line.error);
    if (line.blank()) continue;
    if (column.empty()) {
      for (std::size_t k = 0; k < line.fields.size(); ++k) {
        if (!column.emplace(line.fields[k], k).second) {
          bad("the column \"" + line.fields[k] + "\" is named twice: which one holds the record?");
        }
      }
      std::vector<std::string> needed = {"control word"};
      for (const auto& name : pins.inputs) needed.push_back(name + " bytes");
      for (const auto& name : pins.outputs) needed.push_back(name + " bytes");
      for (const auto& name : needed) {
        if (!column.count(name)) {
          bad("no column \"" + name + "\": record results with calc --csv FILE --bytes");
        }
      }
      continue;
    }
    const auto field = [&](const std::string& name) -> const std::string& {
      const std::size_t k = column.at(name);
      if (k >= line.fields.size()) bad("no value for " + name);
      return line.fields[k];
    };
    const auto value = [&](const std::string& name) {
      const auto parsed = host::parse_extended("0x" + field(name));
      if (!parsed) bad("not 20 hex digits in " + name + ": " + field(name));
      return *parsed;
    };
    // A line calc could not evaluate holds its reason, and no results.
    if (column.count("error") && column.at("error") < line.fields.size() &&
        !line.fields[column.at("error")].empty()) {
      not_compared.push_back(line.number);
      continue;
    }
    Request evaluation;
    char* end = nullptr;
    const std::string& control = field("control word");
    const unsigned long word = std::strtoul(control.c_str(), &end, 16);
    if (control.empty() || *end != '\0' || word > 0xFFFF) bad("not a control word: " + control);
    evaluation.control = static_cast<std::uint16_t>(word);
    for (const auto& name : pins.inputs) evaluation.inputs.push_back(value(name + " bytes"));
    Outcome outcome;
    for (const auto& name : pins.outputs) outcome.outputs.push_back(value(name + " bytes"));
    lines.push_back(line.number);
    requests.push_back(evaluation);
    recorded.push_back(outcome);
  }
  if (column.empty()) throw std::runtime_error(request.other + ": no header line");
  if (!not_compared.empty()) {
    std::string where;
    for (std::size_t k = 0; k < not_compared.size() && k < 10; ++k) {
      where += (k ? ", " : "") + std::to_string(not_compared[k]);
    }
    if (not_compared.size() > 10)
      where += " and " + std::to_string(not_compared.size() - 10) + " more";
    std::fprintf(stderr,
                 "blockhost: %s: %zu row(s) not compared, with no results recorded (line %s)\n",
                 request.other.c_str(), not_compared.size(), where.c_str());
  }
  // Nothing compared is no pass.
  if (requests.empty()) throw std::runtime_error(request.other + ": no results to compare");
  const std::vector<Outcome> now = session.evaluate_all(requests);
  std::vector<Difference> differences;
  for (std::size_t k = 0; k < requests.size(); ++k) {
    if (!same(now[k], recorded[k])) {
      differences.push_back({"line " + std::to_string(lines[k]), requests[k], now[k], recorded[k]});
    }
  }
  return report(request, pins, requests.size(), differences, "recorded");
}

bool looks_like_results(const std::string& path) {
  std::ifstream file(host::native_path(path), std::ios::binary);
  char magic[2] = {};
  file.read(magic, 2);
  return !(magic[0] == 'M' && magic[1] == 'Z') && !(magic[0] == 0x7F && magic[1] == 'E');
}

}  // namespace

int compare(const CompareRequest& request) {
  if (looks_like_results(request.other)) return compare_recorded(request);
  return compare_libraries(request);
}

}  // namespace cli
