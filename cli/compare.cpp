// blockhost compare: its command line, and two libraries (or one and the
// results calc recorded) evaluated on the same inputs and compared.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <unordered_map>

#include "calc_columns.h"
#include "checker.h"
#include "cli.h"
#include "command_line.h"
#include "csv.h"
#include "fpu.h"
#include "native_path.h"
#include "plot.h"
#include "printable.h"
#include "x87_settings.h"

namespace cli {
namespace {

// What a compare is asked to do, as its command line says.
struct CompareRequest {
  std::string library;
  std::string other;                  // a second library, or results recorded by calc --csv --bytes
  CsvFormat format;                   // of the recorded file: its delimiter, decimals, units row
  std::vector<PinMapping> pins;       // the recorded file's columns that fed pins not named so
  std::optional<std::string> plot;    // a picture of the comparison, an SVG file
  std::optional<std::uint64_t> seed;  // of the random decimals of two libraries' comparison
  bool json = false;
  std::chrono::seconds timeout{kDefaultTimeout};
};

constexpr std::size_t kDifferencesShown = 5;
constexpr std::size_t kDifferencesInJson = 50;

// What a call gave: each output's bytes, and where the decimal separator is
// given (a comma or not), its number beside them ("A=3FFD9999999999999999
// (0.299999999999999999984)").
std::string outcome_text(const protocol::PinList& pins, const protocol::Outcome& outcome,
                         std::optional<bool> decimal_comma = std::nullopt) {
  if (!outcome.fault.empty()) return outcome.fault;
  std::string text;
  for (std::size_t j = 0; j < outcome.outputs.size(); ++j) {
    text += (j ? " " : "") + escaped(pins.outputs[j]) + "=" + host::to_hex(outcome.outputs[j]);
    if (decimal_comma) {
      const std::string number = format_value(outcome.outputs[j]);
      text += " (" + (*decimal_comma ? with_decimal_comma(number) : number) + ")";
    }
  }
  return text;
}

std::string inputs_text(const protocol::PinList& pins,
                        const std::vector<host::ExtendedBytes>& inputs) {
  std::string text;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    text += (i ? " " : "") + escaped(pins.inputs[i]) + "=" + host::to_hex(inputs[i]);
  }
  return text;
}

bool same(const protocol::Outcome& a, const protocol::Outcome& b) {
  return a.fault == b.fault && a.outputs == b.outputs;
}

struct Difference {
  std::string where;  // a line of the recorded file, or empty
  protocol::Evaluate request;
  protocol::Outcome first, second;
};

// How many results were compared and how many differ, with the first
// differences: as many as the report shows, however many there are.
// With --plot, each result compared is drawn: the inputs, what the library
// gave, and whether it differs.
struct Tally {
  std::size_t compared = 0, differing = 0;
  std::vector<Difference> differences;
  std::optional<Plot> plot;
  std::optional<PlotFile> plot_file;
  std::optional<std::uint64_t> seed;  // of the random decimals compared on, if any

  // `line`: of the recorded file, or 0.
  void add(std::size_t line, const protocol::Evaluate& request, const protocol::Outcome& first,
           const protocol::Outcome& second, std::optional<long double> x = std::nullopt) {
    ++compared;
    const bool differs = !same(first, second);
    if (plot) draw(request, first, differs, x);
    if (!differs) return;
    if (++differing <= kDifferencesInJson) {
      differences.push_back(
          {line == 0 ? "" : "line " + std::to_string(line), request, first, second});
    }
  }

  void draw(const protocol::Evaluate& request, const protocol::Outcome& outcome, bool differs,
            std::optional<long double> x) {
    const std::vector<host::ExtendedBytes> none;
    plot->add_row(x, plotted(request.inputs, plot->input_count()),
                  plotted(outcome.fault.empty() ? outcome.outputs : none, plot->output_count()),
                  differs);
  }
};

// The verdict: how many agree, the first few that differ.
int report(const CompareRequest& request, const protocol::PinList& pins, Tally& tally,
           const char* second_name) {
  if (tally.plot) tally.plot_file->write(*tally.plot);
  const std::size_t compared = tally.compared;
  const std::vector<Difference>& differences = tally.differences;
  if (request.json) {
    nlohmann::ordered_json json;
    json["library"] = json_text(request.library);
    json[second_name] = json_text(request.other);
    if (tally.seed) json["seed"] = *tally.seed;
    json["compared"] = compared;
    json["differing"] = tally.differing;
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
      entry["library_gave_with_decimals"] =
          json_text(outcome_text(pins, d.first, request.format.decimal_comma));
      entry[std::string(second_name) + "_gave_with_decimals"] =
          json_text(outcome_text(pins, d.second, request.format.decimal_comma));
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
  std::printf("%zu of %zu results differ\n", tally.differing, compared);
  for (std::size_t k = 0; k < differences.size() && k < kDifferencesShown; ++k) {
    const Difference& d = differences[k];
    std::printf(
        "%s%s, %s:\n  %s gave %s\n  %s gave %s\n", d.where.empty() ? "" : (d.where + ", ").c_str(),
        (setting_text(d.request.control) + " (" + control_text(d.request.control) + ")").c_str(),
        inputs_text(pins, d.request.inputs).c_str(), request.library.c_str(),
        outcome_text(pins, d.first, request.format.decimal_comma).c_str(), request.other.c_str(),
        outcome_text(pins, d.second, request.format.decimal_comma).c_str());
  }
  if (tally.differing > kDifferencesShown) {
    std::printf("and %zu more\n", tally.differing - kDifferencesShown);
  }
  check_output();
  return kExitFailed;
}

// What a comparison's picture shows: the first library's results.
std::string plot_title(const CompareRequest& request) {
  return "the results of " + request.library + ", those that differ from " + request.other +
         " marked";
}

// Every row of inputs under each control word in turn, the first control
// word over every row, then the next: a comparison's requests, each made
// as it is needed rather than all kept.
struct RequestGrid {
  const std::vector<std::vector<host::ExtendedBytes>>& rows;
  std::vector<std::uint16_t> controls;
  std::size_t size() const { return rows.size() * controls.size(); }
  std::uint16_t control(std::size_t k) const { return controls[k / rows.size()]; }
  const std::vector<host::ExtendedBytes>& inputs(std::size_t k) const {
    return rows[k % rows.size()];
  }
};

// Outcomes kept flat, so that hundreds of thousands of them cost no heap
// block each: the outputs of those that returned one after another, and
// what each of the others raised as one of the texts raised.
class OutcomeList {
 public:
  OutcomeList(std::size_t outputs, std::size_t expected) : outputs_(outputs) {
    entries_.reserve(expected);
  }
  std::size_t size() const { return entries_.size(); }

  void add(const protocol::Outcome& outcome) {
    if (outcome.fault.empty()) {
      entries_.push_back({values_.size(), true});
      values_.insert(values_.end(), outcome.outputs.begin(), outcome.outputs.end());
      return;
    }
    // Most faults raise the same few texts: each is kept once.
    std::string key = outcome.fault;
    key += outcome.x87 ? '1' : '0';
    const auto [at, added] = text_index_.try_emplace(std::move(key), texts_.size());
    if (added) texts_.push_back({outcome.fault, outcome.x87});
    entries_.push_back({at->second, false});
  }

  // The k-th into `outcome`, whose room is used again.
  void get(std::size_t k, protocol::Outcome& outcome) const {
    const Entry& entry = entries_[k];
    if (entry.returned) {
      const auto first = values_.begin() + static_cast<std::ptrdiff_t>(entry.at);
      outcome.outputs.assign(first, first + static_cast<std::ptrdiff_t>(outputs_));
      outcome.fault.clear();
      outcome.x87 = false;
    } else {
      outcome.outputs.clear();
      outcome.fault = texts_[entry.at].fault;
      outcome.x87 = texts_[entry.at].x87;
    }
  }

 private:
  struct Entry {
    std::size_t at;  // where its outputs begin, or which text it raised
    bool returned;
  };
  struct Raised {
    std::string fault;
    bool x87;
  };
  std::size_t outputs_;
  std::vector<Entry> entries_;
  std::vector<host::ExtendedBytes> values_;
  std::vector<Raised> texts_;
  std::unordered_map<std::string, std::size_t> text_index_;
};

// Each request's outcome from the library of `session`. A call that ends
// the worker or hangs is named on standard error and is that request's
// outcome, and the calls after it go on in a new worker, as calc's rows do;
// after kMostEnded such calls, or kMostHung that each waited out the time
// limit twice, the library is given up on.
constexpr std::size_t kMostEnded = 100;
constexpr std::size_t kMostHung = 2;

OutcomeList outcomes_naming_lost_calls(LibrarySession& session, const protocol::PinList& pins,
                                       const std::string& library, const RequestGrid& requests) {
  // Requests go to the session as their outcomes come, this many ahead:
  // more than it sends its worker ahead, so that it always has some to send.
  constexpr std::size_t kAhead = 32768;
  OutcomeList outcomes(pins.outputs.size(), requests.size());
  protocol::Outcome outcome;
  std::size_t sent = 0, ended = 0, hung = 0;
  while (outcomes.size() < requests.size()) {
    for (; sent < requests.size() && sent < outcomes.size() + kAhead; ++sent) {
      session.send(requests.control(sent), requests.inputs(sent).data());
    }
    try {
      session.receive(outcome);
      outcomes.add(outcome);
      continue;
    } catch (const LibraryError& error) {
      const LibrarySession::Resent resent = session.resend_alone();
      for (const protocol::Outcome& found : resent.outcomes) outcomes.add(found);
      const std::size_t last = outcomes.size() - 1;
      std::fprintf(stderr, "blockhost: %s, %s (%s), %s: %s\n", library.c_str(),
                   setting_text(requests.control(last)).c_str(),
                   control_text(requests.control(last)).c_str(),
                   inputs_text(pins, requests.inputs(last)).c_str(),
                   resent.ended ? resent.outcomes.back().fault.c_str()
                                : (std::string(error.what()) +
                                   "; each call it held gave results in a new worker")
                                      .c_str());
      ended += resent.ended;
      hung += resent.hung;
      if ((ended == kMostEnded || hung == kMostHung) && outcomes.size() < requests.size()) {
        throw LibraryError(library + ": " + std::to_string(ended) +
                           " calls ended or hung the worker; the rest are not compared");
      }
    }
  }
  return outcomes;
}

int compare_libraries(const CompareRequest& request) {
  const std::uint16_t usual = host::control_word(host::Precision::bits64, host::Rounding::nearest);
  LibrarySession first(request.library, usual, request.timeout);
  LibrarySession second(request.other, usual, request.timeout);
  const protocol::PinList& pins = first.pins();
  if (pins.inputs != second.pins().inputs || pins.outputs != second.pins().outputs) {
    const auto describe = [](const protocol::PinList& p) {
      std::string text;
      for (const auto& name : p.inputs) text += escaped(name) + " ";
      text += "->";
      for (const auto& name : p.outputs) text += " " + escaped(name);
      return text;
    };
    throw LibraryError("the libraries have other pins: " + describe(pins) + " against " +
                       describe(second.pins()));
  }
  Tally tally;
  if (request.plot) {
    tally.plot_file.emplace(*request.plot);
    tally.plot.emplace(pins.inputs, pins.outputs, "", plot_title(request));
    std::fprintf(stderr,
                 "blockhost: the plot is drawn over the calls, in the order compared: two "
                 "libraries are compared on no signal\n");
  }
  const std::uint64_t seed = request.seed.value_or(check::new_seed());
  const auto rows = check::formula_check_inputs(static_cast<unsigned>(pins.inputs.size()), seed);
  tally.seed = seed;
  if (!request.json) {
    std::fprintf(stderr, "blockhost: random decimals of seed %llu (--seed repeats them)\n",
                 static_cast<unsigned long long>(seed));
  }
  RequestGrid requests{rows, {}};
  for (const host::X87Setting& setting : host::kX87Settings) {
    requests.controls.push_back(setting.control_word());
  }
  // Which inputs trap, each exception unmasked alone.
  for (const x87::ExceptionFacts& exception : x87::kExceptions) {
    requests.controls.push_back(static_cast<std::uint16_t>(usual & ~exception.mask));
  }
  const OutcomeList a = outcomes_naming_lost_calls(first, pins, request.library, requests);
  const OutcomeList b = outcomes_naming_lost_calls(second, pins, request.other, requests);
  // A row's, their room used again.
  protocol::Evaluate row;
  protocol::Outcome first_gave, second_gave;
  for (std::size_t k = 0; k < requests.size(); ++k) {
    row.control = requests.control(k);
    row.inputs = requests.inputs(k);
    a.get(k, first_gave);
    b.get(k, second_gave);
    tally.add(0, row, first_gave, second_gave);
  }
  return report(request, pins, tally, "other");
}

// A recorded file: the header names each input and output, then "NAME
// bytes" for each of them, "control word" and "error"; each row holds their
// values, and the last line counts the rows. It is read as a stream and
// compared a batch of rows at a time, so that a record of any size fits.
class RecordCompare {
 public:
  explicit RecordCompare(const CompareRequest& request)
      : request_(request),
        input_(open_input(request.other)),
        session_(request.library,
                 host::control_word(host::Precision::bits64, host::Rounding::nearest),
                 request.timeout),
        reader_(*input_, request.format.separator()) {
    const std::string mapping = mapping_error(request.pins, session_.pins().inputs);
    if (!mapping.empty()) usage_error(mapping);
  }

  int run();

 private:
  [[noreturn]] void bad(const std::string& why);
  [[noreturn]] void cut_short(const std::string& why) {
    throw std::runtime_error(request_.other + ": the record is cut short: " + why);
  }
  void read_header();
  std::vector<std::string> pin_names_for_plot(const std::vector<std::string>& header);
  bool units_row();
  void read_row();
  void compare_batch();
  void tell_plot_axis(bool over_first_column) const;
  const std::string& field(const std::string& name) { return field(column_.at(name), name); }
  const std::string& field(std::size_t column, const std::string& name);
  host::ExtendedBytes value(std::size_t column, const std::string& name);

  const CompareRequest& request_;
  std::unique_ptr<ByteStream> input_;
  LibrarySession session_;
  CsvReader reader_;
  CsvLine line_;
  std::map<std::string, std::size_t> column_;
  std::size_t rows_ = 0;                     // after the header, compared or not
  std::optional<std::size_t> rows_counted_;  // by the closing line
  std::vector<std::size_t> not_compared_;    // the first lines calc recorded no results for
  std::size_t not_compared_count_ = 0;
  // Where the values of each row are, and their names, found once.
  struct Column {
    std::size_t index;
    std::string name;
  };
  Column control_column_, error_column_;
  std::vector<Column> input_columns_, output_columns_;
  // The batch of rows read and sent, not yet compared, one after another.
  std::vector<std::size_t> lines_;
  std::vector<std::uint16_t> controls_;
  std::vector<host::ExtendedBytes> inputs_, recorded_;
  // A row's, their room used again.
  protocol::Evaluate request_row_;
  protocol::Outcome now_, recorded_row_;
  std::string first_column_;                    // its name, when calc carried it through (no pin's)
  std::string first_name_;                      // the header's first column, whatever it holds
  std::vector<std::string> plot_inputs_;        // the input pins, each with its column if mapped
  bool after_header_ = false;                   // the next line with text is the one after it
  std::vector<std::optional<long double>> xs_;  // with --plot: each row's first column
  Tally tally_;
};

void RecordCompare::bad(const std::string& why) {
  // A line that cannot be read is the last one where the record was cut
  // in the middle of a line: said as such.
  const std::size_t number = line_.number;
  CsvLine after;
  if (!reader_.next(after)) cut_short("line " + std::to_string(number) + " is not whole");
  throw std::runtime_error(request_.other + " line " + std::to_string(number) + ": " + why);
}

void RecordCompare::read_header() {
  for (std::size_t k = 0; k < line_.fields.size(); ++k) {
    if (!column_.emplace(line_.fields[k], k).second) {
      bad("the column \"" + line_.fields[k] + "\" is named twice: which one holds the record?");
    }
  }
  std::vector<std::string> needed = {calc_columns::kControlWord, calc_columns::kError};
  for (const auto& name : session_.pins().inputs) {
    needed.push_back(name + calc_columns::kBytesSuffix);
  }
  for (const auto& name : session_.pins().outputs) {
    needed.push_back(name + calc_columns::kBytesSuffix);
  }
  for (const auto& name : needed) {
    if (!column_.count(name)) {
      bad("no column \"" + name + "\": record results with calc --csv FILE --bytes" +
          delimiter_hint(line_, request_.format));
    }
  }
  // The columns calc read the inputs from, as --pin names them: a record
  // whose header lacks one is not the record of that signal.
  const protocol::PinList& pins = session_.pins();
  std::string error;
  const auto inputs = pin_columns(line_.fields, pins.inputs, error, request_.pins);
  if (!inputs && !request_.pins.empty()) {
    bad(error + "; " + input_roles(request_.library, pins.inputs).text);
  }
  plot_inputs_ = pins.inputs;
  for (std::size_t i = 0; inputs && i < plot_inputs_.size(); ++i) {
    const std::string& column = line_.fields[(*inputs)[i]];
    if (column != plot_inputs_[i]) plot_inputs_[i] += " (" + column + ")";
  }
  // A column calc carried through, first: what a picture is drawn over.
  const std::string& first = line_.fields.empty() ? std::string() : line_.fields[0];
  first_name_ = first;
  const bool an_input =
      inputs ? std::find(inputs->begin(), inputs->end(), 0) != inputs->end()
             : std::find(pins.inputs.begin(), pins.inputs.end(), first) != pins.inputs.end();
  if (!first.empty() && !an_input &&
      std::find(needed.begin(), needed.end(), first) == needed.end() &&
      std::find(pins.outputs.begin(), pins.outputs.end(), first) == pins.outputs.end()) {
    first_column_ = first;
  }
  const auto column = [&](const std::string& name) { return Column{column_.at(name), name}; };
  control_column_ = column(calc_columns::kControlWord);
  error_column_ = column(calc_columns::kError);
  for (const auto& name : pins.inputs) {
    input_columns_.push_back(column(name + calc_columns::kBytesSuffix));
  }
  for (const auto& name : pins.outputs) {
    output_columns_.push_back(column(name + calc_columns::kBytesSuffix));
  }
  after_header_ = true;
}

// The line after the header is a row of units, carried through by calc,
// when the command line says so, or when it holds text and none of the
// record's own columns holds anything.
bool RecordCompare::units_row() {
  if (!std::exchange(after_header_, false)) return false;
  const UnitsRow setting = request_.format.units_row;
  if (setting != UnitsRow::automatic) return setting == UnitsRow::yes;
  if (!holds_units(line_.fields)) return false;
  std::vector<std::string> recorded = {calc_columns::kControlWord, calc_columns::kError};
  for (const auto& name : session_.pins().inputs)
    recorded.push_back(name + calc_columns::kBytesSuffix);
  for (const auto& name : session_.pins().outputs)
    recorded.push_back(name + calc_columns::kBytesSuffix);
  for (const std::string& name : recorded) {
    const std::size_t k = column_.at(name);
    if (k < line_.fields.size() && !line_.fields[k].empty()) return false;
  }
  std::fprintf(stderr,
               "blockhost: %s line %zu: a row of units (text, and nothing in the record's "
               "columns), not compared; --units-row no reads it as a row\n",
               request_.other.c_str(), line_.number);
  return true;
}

const std::string& RecordCompare::field(std::size_t column, const std::string& name) {
  if (column >= line_.fields.size()) bad("no value for " + name);
  return line_.fields[column];
}

host::ExtendedBytes RecordCompare::value(std::size_t column, const std::string& name) {
  const std::string& text = field(column, name);
  const auto parsed = host::from_hex(text);
  if (!parsed) bad("not 20 hex digits in " + name + ": " + text);
  return *parsed;
}

void RecordCompare::read_row() {
  if (rows_counted_) bad("a line after the record's last line");
  const std::string& error = field(error_column_.index, error_column_.name);
  if (error.rfind(kRecordEnd, 0) == 0) {
    // The closing line: "end of record: N row(s)".
    const std::string count = error.substr(std::strlen(kRecordEnd));
    const std::size_t digits = count.find_first_not_of("0123456789");
    if (digits == 0 || digits == std::string::npos || count.substr(digits) != " row(s)" ||
        digits > 18) {
      bad("not a closing line: " + error);
    }
    rows_counted_ = std::stoull(count.substr(0, digits));
    return;
  }
  ++rows_;
  // A line calc could not evaluate holds its reason, and no results.
  if (!error.empty()) {
    if (++not_compared_count_ <= 10) not_compared_.push_back(line_.number);
    return;
  }
  char* end = nullptr;
  const std::string& control = field(control_column_.index, control_column_.name);
  const unsigned long word = std::strtoul(control.c_str(), &end, 16);
  if (control.empty() || *end != '\0' || word > 0xFFFF) bad("not a control word: " + control);
  const std::size_t inputs_at = inputs_.size();
  for (const Column& column : input_columns_) inputs_.push_back(value(column.index, column.name));
  for (const Column& column : output_columns_) {
    recorded_.push_back(value(column.index, column.name));
  }
  lines_.push_back(line_.number);
  controls_.push_back(static_cast<std::uint16_t>(word));
  session_.send(controls_.back(), inputs_.data() + inputs_at);
  if (tally_.plot_file) {
    std::optional<long double> x;
    if (!first_column_.empty()) {
      x = plotted_x(value_of(line_.fields[0], request_.format.decimal_comma));
    }
    // Over the first column when the first row compared has a number there.
    if (!tally_.plot) {
      tell_plot_axis(x.has_value());
      tally_.plot.emplace(plot_inputs_, session_.pins().outputs, x ? first_column_ : "",
                          plot_title(request_));
    }
    xs_.push_back(x);
  }
}

// What the picture is drawn over, and why, as the first row compared comes.
void RecordCompare::tell_plot_axis(bool over_first_column) const {
  const std::string line = "line " + std::to_string(line_.number) + ", the first row compared";
  std::string why;
  if (over_first_column) {
    why = "over \"" + first_column_ + "\", the first column: calc carried it through, and it " +
          "holds a number in " + line;
  } else if (first_column_.empty()) {
    why = "over the row numbers: the first column is " +
          (first_name_.empty() ? std::string("unnamed")
                               : "\"" + first_name_ + "\", one the record reads");
  } else {
    why = "over the row numbers: the first column, \"" + first_column_ + "\", holds no number in " +
          line;
  }
  std::fprintf(stderr, "blockhost: the plot is drawn %s\n", why.c_str());
}

void RecordCompare::compare_batch() {
  const std::size_t inputs = input_columns_.size(), outputs = output_columns_.size();
  request_row_.inputs.resize(inputs);
  recorded_row_.outputs.resize(outputs);
  for (std::size_t k = 0; k < lines_.size(); ++k) {
    session_.receive(now_);
    request_row_.control = controls_[k];
    std::copy_n(inputs_.begin() + static_cast<std::ptrdiff_t>(k * inputs), inputs,
                request_row_.inputs.begin());
    std::copy_n(recorded_.begin() + static_cast<std::ptrdiff_t>(k * outputs), outputs,
                recorded_row_.outputs.begin());
    tally_.add(lines_[k], request_row_, now_, recorded_row_, xs_.empty() ? std::nullopt : xs_[k]);
  }
  xs_.clear();
  lines_.clear();
  controls_.clear();
  inputs_.clear();
  recorded_.clear();
}

int RecordCompare::run() {
  constexpr std::size_t kBatch = 16384;
  if (request_.plot) tally_.plot_file.emplace(*request_.plot);
  while (reader_.next(line_)) {
    if (line_.too_long) {
      // Never read to its end: a device of endless bytes has none.
      throw std::runtime_error(request_.other + " line " + std::to_string(line_.number) + ": " +
                               line_.error);
    }
    if (!line_.error.empty()) {
      bad(line_.error + (column_.empty() ? delimiter_hint(line_, request_.format) : ""));
    }
    if (line_.blank()) continue;
    if (column_.empty()) {
      read_header();
    } else if (!units_row()) {
      read_row();
      if (lines_.size() >= kBatch) compare_batch();
    }
  }
  compare_batch();
  if (column_.empty()) throw std::runtime_error(request_.other + ": no header line");
  if (!rows_counted_) {
    cut_short("its last line, \"" + std::string(kRecordEnd) + "N row(s)\", is missing");
  }
  if (*rows_counted_ != rows_) {
    cut_short("its last line counts " + std::to_string(*rows_counted_) + " row(s), " +
              std::to_string(rows_) + " come before it");
  }
  if (not_compared_count_ > 0) {
    std::string where;
    for (std::size_t k = 0; k < not_compared_.size(); ++k) {
      where += (k ? ", " : "") + std::to_string(not_compared_[k]);
    }
    if (not_compared_count_ > not_compared_.size()) {
      where += " and " + std::to_string(not_compared_count_ - not_compared_.size()) + " more";
    }
    std::fprintf(stderr,
                 "blockhost: %s: %zu row(s) not compared, with no results recorded (line %s)\n",
                 request_.other.c_str(), not_compared_count_, where.c_str());
  }
  // Nothing compared is no pass.
  if (tally_.compared == 0) throw std::runtime_error(request_.other + ": no results to compare");
  if (tally_.plot_file && !tally_.plot) {
    tally_.plot.emplace(plot_inputs_, session_.pins().outputs, "", plot_title(request_));
  }
  return report(request_, session_.pins(), tally_, "recorded");
}

int compare_recorded(const CompareRequest& request) { return RecordCompare(request).run(); }

// A library is a regular file that starts as one; anything else (a CSV
// file, a pipe, a device) is read as a record, and only once.
bool looks_like_results(const std::string& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(host::native_path(path), error)) return !error;
  std::ifstream file(host::native_path(path), std::ios::binary);
  char magic[2] = {};
  file.read(magic, 2);
  return !(magic[0] == 'M' && magic[1] == 'Z') && !(magic[0] == 0x7F && magic[1] == 'E');
}

int compare(const CompareRequest& request) {
  if (request.format.decimal_comma && request.format.separator() == ',') {
    usage_error("--decimal-comma takes another --delimiter than ,: a comma cannot separate both");
  }
  if (looks_like_results(request.other)) return compare_recorded(request);
  // What reads a record has nothing to read in a second library.
  const auto refuse = [](bool given, const char* option) {
    if (given) usage_error(std::string(option) + " reads a record, and OTHER is a library");
  };
  refuse(request.format.delimiter.has_value(), "--delimiter");
  refuse(request.format.decimal_comma, "--decimal-comma");
  refuse(request.format.units_row != UnitsRow::automatic, "--units-row");
  refuse(!request.pins.empty(), "--pin");
  return compare_libraries(request);
}

}  // namespace
CommandAction define_compare(CommandLine& line) {
  auto request = std::make_shared<CompareRequest>();
  line.add_positional("LIB", "the block library", true);
  line.add_positional("OTHER", "a second library, or results recorded by calc --csv FILE --bytes",
                      true);
  line.options().add_flag("--json", request->json, "the verdict as JSON");
  line.add_seed_option(request->seed);
  line.add_csv_options(request->format);
  line.add_pin_option(request->pins);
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
  return [request](const std::vector<std::string>& positionals) {
    request->library = positionals.at(0);
    request->other = positionals.at(1);
    return compare(*request);
  };
}

}  // namespace cli
