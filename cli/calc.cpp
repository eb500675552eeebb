// blockhost calc: the block evaluated once, or once per row of a CSV file,
// in a worker process that holds the library.
#define __USE_MINGW_ANSI_STDIO 1  // C99 long double formatting on Windows

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include "calc_columns.h"
#include "cli.h"
#include "csv.h"
#include "fpu.h"
#include "native_path.h"
#include "plot.h"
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

std::vector<std::optional<long double>> plotted(const std::vector<host::ExtendedBytes>& values,
                                                std::size_t count) {
  std::vector<std::optional<long double>> drawn(count);
  if (values.size() != count) return drawn;
  for (std::size_t i = 0; i < count; ++i) drawn[i] = host::to_long_double(values[i]);
  return drawn;
}

std::optional<long double> plotted_x(const std::string& field) {
  const auto value = host::parse_extended(field);
  if (!value || !std::isfinite(host::to_long_double(*value))) return std::nullopt;
  return host::to_long_double(*value);
}

std::string control_text(std::uint16_t control) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", control);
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
std::string out_of_range_warning(const std::string& pin, const std::string& text,
                                 const host::ExtendedBytes& value, const std::string& where) {
  return "blockhost: " + where + "warning: " + escaped(pin) + " = " + text +
         " is beyond the extended range; " + format_value(value) + " used\n";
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
    if (out_of_range) {
      std::fputs(out_of_range_warning(pins.inputs[inputs.size()], text, *value, "").c_str(),
                 stderr);
    }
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

// A terminal to show progress on, for a long run: standard error's.
bool progress_wanted() {
#if defined(_WIN32)
  return _isatty(_fileno(stderr)) != 0;
#else
  return isatty(STDERR_FILENO) != 0;
#endif
}

std::string quoted_field(const std::string& text) {
  std::string quoted = "\"";
  for (const char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + '"';
}

// calc --csv: the rows read, sent to the worker and written as a stream.
// A batch of rows is sent while the one before it is evaluated, so the
// worker never waits for the next rows; at most two batches are held, so
// memory stays bounded whatever the input's length.
class CsvCalc {
 public:
  CsvCalc(std::unique_ptr<LibrarySession> session, const CalcRequest& request)
      : request_(request),
        session_(std::move(session)),
        pins_(session_->pins()),
        input_(open_input(*request.csv)),
        reader_(*input_, request.delimiter) {
    if (request.plot) plot_file_.emplace(*request.plot);
  }

  int run();

 private:
  // A line of the input as it goes to the output: text alone (a blank
  // line), a row to evaluate, or a row refused with its reason.
  struct Row {
    enum class Kind { text, evaluate, refused } kind = Kind::text;
    std::size_t number = 0;
    std::string text;      // as the input gave it
    bool as_given = true;  // the text fits the header's columns
    std::string error;
    int severity = kExitFailed;
    std::vector<host::ExtendedBytes> inputs;
    std::optional<Outcome> outcome;  // once known, if not by the next reply
    std::string warnings;            // for standard error, as the row is written
    std::optional<long double> x;    // with --plot: the first column, when a number
  };

  std::string where(std::size_t number) const {
    return *request_.csv + " line " + std::to_string(number) + ": ";
  }
  void read_header();
  Row row_of(const CsvLine& line);
  void refuse(Row& row, const std::string& error, int severity = kExitFailed) {
    row.kind = Row::Kind::refused;
    row.error = error;
    row.severity = severity;
  }
  void add(Row row);
  void drain(std::size_t keep);
  void write(Row& row);
  Outcome outcome_of(Row& row);
  void find_row_that_ended(Row& row, const std::string& error);
  void write_line(const std::string& input_columns, const std::vector<std::string>& cells);
  void begin_line(const std::string& input_columns);
  std::string& next_cell();  // the output, a delimiter added before the next cell
  void show_progress();
  void clear_progress();
  void summary();
  void draw(const Row& row, const Outcome& outcome);

  const CalcRequest& request_;
  std::unique_ptr<LibrarySession> session_;
  const Pins pins_;
  std::unique_ptr<ByteStream> input_;
  CsvReader reader_;
  std::string delimiter_ = std::string(1, request_.delimiter);
  std::size_t columns_ = 0;    // in the header
  bool blank_header_ = false;  // a block without inputs, and no columns
  std::vector<std::size_t> pin_column_;
  std::string first_column_;  // its name, when it is carried through (no pin's)
  std::optional<Plot> plot_;  // with --plot, from the first row on
  std::optional<PlotFile> plot_file_;
  std::deque<Row> in_flight_;  // read and not yet written, in order
  std::string out_;
  bool first_cell_ = false;  // of the line begun: no delimiter before it
  int status_ = kExitOk;
  std::size_t read_ = 0, evaluated_ = 0, refused_ = 0;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point shown_ = start_;
  std::size_t progress_width_ = 0;  // of the progress text on the terminal
  const bool progress_ = progress_wanted();
};

void CsvCalc::read_header() {
  CsvLine line;
  while (reader_.next(line)) {
    if (!line.error.empty()) throw std::runtime_error(where(line.number) + line.error);
    // A block without inputs may have a blank line as its header; a blank
    // line before a header is kept, so that output lines match input lines.
    if (line.blank()) {
      if (pins_.inputs.empty()) {
        blank_header_ = true;
        break;
      }
      out_ += '\n';
      continue;
    }
    std::string error;
    const auto columns = pin_columns(line.fields, pins_.inputs, error);
    if (!columns) {
      throw std::runtime_error(where(line.number) + error +
                               delimiter_hint(line.fields, request_.delimiter));
    }
    pin_column_ = *columns;
    columns_ = line.fields.size();
    if (std::find(pin_column_.begin(), pin_column_.end(), 0) == pin_column_.end()) {
      first_column_ = line.fields[0];
    }
    break;
  }
  if (line.number == 0) {
    throw std::runtime_error(*request_.csv + ": no header line naming the input pins");
  }
  std::vector<std::string> added = pins_.outputs;
  if (request_.bytes) {
    // Each value's stored bytes, and the setting: enough for compare to
    // evaluate the row again and compare bit for bit.
    for (const auto& name : pins_.inputs) added.push_back(name + calc_columns::kBytesSuffix);
    for (const auto& name : pins_.outputs) added.push_back(name + calc_columns::kBytesSuffix);
    added.push_back(calc_columns::kControlWord);
  }
  added.push_back(calc_columns::kError);
  for (const std::string& name : added) {
    if (std::find(line.fields.begin(), line.fields.end(), name) != line.fields.end()) {
      throw std::runtime_error(where(line.number) + "the column \"" + name +
                               "\" is named twice: calc adds a column of that name");
    }
  }
  write_line(line.text, added);
  drain(0);  // the header at once, before any row has come
}

CsvCalc::Row CsvCalc::row_of(const CsvLine& line) {
  Row row;
  row.number = line.number;
  row.text = line.text;
  if (!line.error.empty()) {
    row.as_given = false;
    refuse(row, line.error);
    return row;
  }
  if (blank_header_ ? line.blank() : line.fields.size() == columns_) {
    row.kind = Row::Kind::evaluate;
  } else {
    row.as_given = false;
    const std::size_t fields = line.blank() ? 0 : line.fields.size();
    refuse(row, std::to_string(fields) + " field(s), " +
                    (blank_header_ ? "the block has 0 input(s)"
                                   : "the header has " + std::to_string(columns_) + " column(s)"));
    return row;
  }
  if (request_.plot && !first_column_.empty()) row.x = plotted_x(line.fields[0]);
  for (std::size_t i = 0; i < pins_.inputs.size(); ++i) {
    const std::string& field = line.fields[pin_column_[i]];
    bool out_of_range = false;
    const auto value = host::parse_extended(field, &out_of_range);
    if (!value) {
      refuse(row, not_a_number(field));
      return row;
    }
    if (out_of_range) {
      row.warnings += out_of_range_warning(pins_.inputs[i], field, *value, where(line.number));
    }
    row.inputs.push_back(*value);
  }
  return row;
}

void CsvCalc::add(Row row) {
  if (row.kind == Row::Kind::evaluate) session_->send(request_.control, row.inputs);
  in_flight_.push_back(std::move(row));
}

int CsvCalc::run() {
  constexpr std::size_t kBatchRows = 16384;
  constexpr std::size_t kBatchBytes = 1 << 20;
  read_header();
  std::size_t batch_rows = 0, batch_bytes = 0;
  CsvLine line;
  while (true) {
    // What has come is written before waiting for more: a pipe fed a row
    // at a time gets its results a row at a time.
    if (!reader_.line_waiting() && !in_flight_.empty()) {
      drain(0);
      batch_rows = batch_bytes = 0;
    }
    if (!reader_.next(line)) break;
    Row row;
    if (line.blank() && !blank_header_) {
      row.text = "";  // kept, so that output lines match input lines
    } else {
      row = row_of(line);
      ++read_;
    }
    batch_bytes += row.text.size();
    add(std::move(row));
    if (++batch_rows >= kBatchRows || batch_bytes >= kBatchBytes) {
      drain(batch_rows);
      batch_rows = batch_bytes = 0;
    }
  }
  drain(0);
  if (request_.bytes) {
    // A record ends with the count of its rows, so that one cut short is
    // told from a whole one.
    std::vector<std::string> cells(pins_.outputs.size() * 2 + pins_.inputs.size() + 1);
    cells.push_back(quoted_field(kRecordEnd + std::to_string(read_) + " row(s)"));
    write_line(blank_header_ ? "" : std::string(columns_ - 1, request_.delimiter), cells);
    drain(0);
  }
  summary();
  if (request_.plot) {
    if (!plot_) plot_.emplace(pins_.inputs, pins_.outputs, "");
    plot_file_->write(*plot_);
  }
  return status_;
}

// A row in the picture: over the first column when the first row drawn has
// a number there, else over the row numbers.
void CsvCalc::draw(const Row& row, const Outcome& outcome) {
  if (!plot_) plot_.emplace(pins_.inputs, pins_.outputs, row.x ? first_column_ : "");
  const std::vector<host::ExtendedBytes> none;
  plot_->add_row(row.x, plotted(row.inputs, pins_.inputs.size()),
                 plotted(outcome.fault.empty() ? outcome.outputs : none, pins_.outputs.size()));
}

// Writes the rows read before the last `keep`, and the output so far.
void CsvCalc::drain(std::size_t keep) {
  session_->flush();
  while (in_flight_.size() > keep) {
    Row row = std::move(in_flight_.front());
    in_flight_.pop_front();
    write(row);
  }
  write_output(out_);  // and none after the output has gone
  out_.clear();
  show_progress();
}

void CsvCalc::write(Row& row) {
  if (!row.warnings.empty()) {
    clear_progress();
    std::fputs(row.warnings.c_str(), stderr);
  }
  if (row.kind == Row::Kind::text) {
    out_ += row.text;
    out_ += '\n';
    return;
  }
  Outcome outcome;
  if (row.kind == Row::Kind::evaluate) {
    outcome = outcome_of(row);
    if (!outcome.fault.empty()) {
      refuse(row, outcome.fault, outcome.x87 ? kExitException : kExitFailed);
    }
  }
  if (request_.plot) draw(row, row.kind == Row::Kind::refused ? Outcome{{}, row.error} : outcome);
  const std::size_t value_columns =
      pins_.outputs.size() + (request_.bytes ? pins_.inputs.size() + pins_.outputs.size() + 1 : 0);
  if (row.kind == Row::Kind::refused) {
    // A row that gives no results keeps its place: its columns as they came
    // (empty where they do not fit the header's), empty outputs, and the
    // reason in the last column; standard error says it with the line.
    clear_progress();
    std::fprintf(stderr, "blockhost: %s%s\n", where(row.number).c_str(), row.error.c_str());
    if (status_ != kExitFailed) status_ = row.severity;
    ++refused_;
    std::vector<std::string> cells(value_columns);
    cells.push_back(quoted_field(row.error));
    const std::string shown =
        row.as_given ? row.text : std::string(columns_ == 0 ? 0 : columns_ - 1, request_.delimiter);
    write_line(shown, cells);
    return;
  }
  ++evaluated_;
  // Most of the output: written straight into it.
  begin_line(row.text);
  for (const auto& value : outcome.outputs) next_cell() += format_value(value);
  if (request_.bytes) {
    for (const auto& value : row.inputs) host::append_hex(next_cell(), value);
    for (const auto& value : outcome.outputs) host::append_hex(next_cell(), value);
    next_cell() += control_text(request_.control);
  }
  next_cell();  // no error
  out_ += '\n';
}

// The outcome of a row sent to the worker: its reply, or what ended the
// worker in its call.
Outcome CsvCalc::outcome_of(Row& row) {
  if (row.outcome) return *row.outcome;
  try {
    return session_->receive();
  } catch (const LibraryError& error) {
    find_row_that_ended(row, error.what());
    return *row.outcome;
  }
}

// A worker that ends takes with it the replies it held back, so which of
// the rows sent to it ended it is found by sending them again, one at a
// time, to a new worker: each keeps its place, that one with the reason,
// and the rows after it go on to another new worker as usual.
void CsvCalc::find_row_that_ended(Row& row, const std::string& error) {
  std::vector<Row*> unanswered = {&row};
  for (Row& later : in_flight_) {
    if (later.kind == Row::Kind::evaluate && !later.outcome) unanswered.push_back(&later);
  }
  std::vector<Request> requests;
  for (const Row* each : unanswered) requests.push_back({request_.control, each->inputs});
  const LibrarySession::Resent resent = session_->resend_alone(requests);
  for (std::size_t k = 0; k < resent.outcomes.size(); ++k) {
    unanswered[k]->outcome = resent.outcomes[k];
  }
  if (resent.ended) return;
  // Each row gave results alone: the worker ended for no row of its own.
  clear_progress();
  std::fprintf(stderr, "blockhost: %s%s; each row it held gave results in a new worker\n",
               where(row.number).c_str(), error.c_str());
  status_ = kExitFailed;
}

// An output line: the input's columns as the line gave them (none under a
// blank header), then the cells that calc adds.
void CsvCalc::write_line(const std::string& input_columns, const std::vector<std::string>& cells) {
  begin_line(input_columns);
  for (const std::string& cell : cells) next_cell() += cell;
  out_ += '\n';
}

void CsvCalc::begin_line(const std::string& input_columns) {
  if (!blank_header_) out_ += input_columns;
  first_cell_ = blank_header_;
}

std::string& CsvCalc::next_cell() {
  if (!first_cell_) out_ += delimiter_;
  first_cell_ = false;
  return out_;
}

void CsvCalc::clear_progress() {
  if (progress_width_ == 0) return;
  std::fprintf(stderr, "\r%*s\r", static_cast<int>(progress_width_), "");
  progress_width_ = 0;
}

// On a terminal, rows done and rows per second, about once a second.
void CsvCalc::show_progress() {
  const auto now = std::chrono::steady_clock::now();
  if (!progress_ || now - shown_ < std::chrono::seconds(1)) return;
  shown_ = now;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  const std::size_t done = evaluated_ + refused_;
  const std::string text =
      "blockhost: " + std::to_string(done) + " row(s) done, " +
      std::to_string(static_cast<long long>(static_cast<double>(done) / seconds)) + " rows/s";
  clear_progress();
  std::fputs(text.c_str(), stderr);
  progress_width_ = text.size();
}

// Always, at the end: what came of the rows.
void CsvCalc::summary() {
  clear_progress();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  std::fprintf(stderr, "blockhost: %zu row(s) read, %zu evaluated, %zu refused, in %.2f s\n", read_,
               evaluated_, refused_, seconds);
}

}  // namespace

// One evaluation for machines: the setting, each input and output by pin as
// printed and as stored, or the exception; a failure is the "error".
int calc_json(const CalcRequest& request) {
  nlohmann::ordered_json report;
  report["library"] = json_text(request.library);
  report["control_word"] = control_text(request.control);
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
  if (request.delimiter != ',' && !request.csv) usage_error("--delimiter goes with --csv");
  if (request.plot && !request.csv) usage_error("--plot goes with --csv");
  auto session =
      std::make_unique<LibrarySession>(request.library, request.control, request.timeout);
  if (request.csv) return CsvCalc(std::move(session), request).run();
  return calc_once(*session, request.values, request.control);
}

}  // namespace cli
