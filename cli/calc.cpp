// blockhost calc: the block evaluated once, or once per row of a CSV file,
// in a worker process that holds the library.
#define __USE_MINGW_ANSI_STDIO 1  // C99 long double formatting on Windows

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>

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
#include "printable.h"
#include "x87_settings.h"

namespace cli {
namespace {

// What a calc is asked to do, as its command line says.
struct CalcRequest {
  std::string library;
  std::vector<std::string> values;
  std::optional<std::string> csv;   // a file, or "-" for standard input
  bool bytes = false;               // with csv: each value's stored bytes too, and the setting
  bool json = false;                // one evaluation, for machines
  CsvFormat format;                 // with csv: its delimiter, decimals and units row, in and out
  std::vector<PinMapping> pins;     // with csv: the columns that feed pins not named as them
  std::optional<std::string> plot;  // with csv: a picture of the run, an SVG file
  std::uint16_t control = 0;
  std::chrono::seconds timeout{kDefaultTimeout};
};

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

// The values the x87 settings' options take, each with the bits it sets:
// the parser reads them, and the help and the messages list them.
struct OptionValue {
  std::string name;
  std::uint16_t bits;
};
std::vector<OptionValue> precision_values() {
  std::vector<OptionValue> values;
  for (const auto p : {x87::Precision::bits24, x87::Precision::bits53, x87::Precision::bits64}) {
    values.push_back({std::to_string(x87::precision_bits(p)), static_cast<std::uint16_t>(p)});
  }
  return values;
}
std::vector<OptionValue> rounding_values() {
  std::vector<OptionValue> values;
  for (const auto r :
       {x87::Rounding::nearest, x87::Rounding::down, x87::Rounding::up, x87::Rounding::zero}) {
    values.push_back({x87::rounding_name(r), static_cast<std::uint16_t>(r)});
  }
  return values;
}
std::vector<OptionValue> exception_values() {
  std::vector<OptionValue> values;
  for (const x87::ExceptionFacts& exception : x87::kExceptions) {
    values.push_back({exception.name, exception.mask});
  }
  return values;
}
// "24, 53 or 64"; or with `between` in every gap, "24|53|64".
std::string listed(const std::vector<OptionValue>& values, const std::string& between = "") {
  std::string text;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::string gap = !between.empty() ? between : i + 1 == values.size() ? " or " : ", ";
    text += (i == 0 ? "" : gap) + values[i].name;
  }
  return text;
}
std::optional<std::uint16_t> bits_named(const std::vector<OptionValue>& values,
                                        const std::string& name) {
  for (const OptionValue& value : values) {
    if (value.name == name) return value.bits;
  }
  return std::nullopt;
}

// The x87 settings a calc asks for, as given on the command line.
struct Settings {
  std::string precision, rounding, unmask, control_word;
};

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
  auto precision = static_cast<std::uint16_t>(x87::Precision::bits64);
  if (!settings.precision.empty()) {
    const auto bits = bits_named(precision_values(), settings.precision);
    if (!bits) {
      usage_error("--precision is " + listed(precision_values()) + ", not " + settings.precision);
    }
    precision = *bits;
  }
  auto rounding = static_cast<std::uint16_t>(x87::Rounding::nearest);
  if (!settings.rounding.empty()) {
    const auto bits = bits_named(rounding_values(), settings.rounding);
    if (!bits) {
      usage_error("--rounding is " + listed(rounding_values()) + ", not " + settings.rounding);
    }
    rounding = *bits;
  }
  std::uint16_t masks = x87::kAllExceptionsMasked;
  if (!settings.unmask.empty()) {
    std::vector<OptionValue> names = exception_values();
    names.push_back({x87::kInexactOtherName, x87::kInexactMask});
    const std::string& list = settings.unmask;
    std::size_t start = 0;
    while (start <= list.size()) {
      const std::size_t comma = std::min(list.find(',', start), list.size());
      const std::string name = list.substr(start, comma - start);
      const auto mask = bits_named(names, name);
      if (!mask) usage_error("--unmask knows no exception '" + name + "'");
      masks = static_cast<std::uint16_t>(masks & ~*mask);
      start = comma + 1;
    }
  }
  return static_cast<std::uint16_t>(precision | rounding | masks | x87::kReservedBit6);
}

// A decimal input beyond what an extended value holds is used as the
// nearest one there is (an infinity, a denormal or zero), and said so.
std::string out_of_range_warning(const std::string& pin, const std::string& text,
                                 const host::ExtendedBytes& value, const std::string& where) {
  return "blockhost: " + where + "warning: " + escaped(pin) + " = " + text +
         " is beyond the extended range; " + format_value(value) + " used\n";
}

int calc_once(LibrarySession& session, const std::vector<std::string>& values,
              std::uint16_t control) {
  const protocol::PinList& pins = session.pins();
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
// memory stays bounded whatever the input's length, and the room of each
// is used again by the batch after next, so that a row costs no allocation.
class CsvCalc {
 public:
  CsvCalc(std::unique_ptr<LibrarySession> session, const CalcRequest& request)
      : request_(request),
        session_(std::move(session)),
        pins_(session_->pins()),
        input_(open_input(*request.csv)),
        reader_(*input_, request.format.separator()) {
    if (request.plot) plot_file_.emplace(*request.plot);
  }

  int run();

 private:
  // A line of the input as it goes to the output: text alone (a blank
  // line), a row to evaluate, or a row refused with its reason.
  struct Row {
    enum class Kind { text, units, evaluate, refused } kind = Kind::text;
    std::size_t number = 0;
    std::size_t text_at = 0, text_size = 0;  // in its batch's text, as the input gave it
    std::size_t inputs_at = 0, inputs = 0;   // in its batch's inputs: the values read
    bool as_given = true;                    // the text fits the header's columns
    std::string error;
    int severity = kExitFailed;
    bool decimal_comma = false;                // refused for a field with one, which is told once
    std::optional<protocol::Outcome> outcome;  // once known, if not by the next reply
    std::string warnings;                      // for standard error, as the row is written
    std::optional<long double> x;              // with --plot: the first column, when a number
    std::vector<std::optional<long double>> drawn;  // with --plot: the inputs, where present
  };
  // Rows read together, and what they hold, one after another.
  struct Batch {
    std::vector<Row> rows;
    std::string text;
    std::vector<host::ExtendedBytes> inputs;
    std::size_t written = 0;  // of the rows
    std::size_t size() const { return rows.size(); }
    std::string_view text_of(const Row& row) const {
      return std::string_view(text).substr(row.text_at, row.text_size);
    }
    void clear() {
      rows.clear();
      text.clear();
      inputs.clear();
      written = 0;
    }
  };

  std::string where(std::size_t number) const {
    return *request_.csv + " line " + std::to_string(number) + ": ";
  }
  void read_header();
  std::string header_refused(const CsvLine& line, const std::string& error) const;
  void tell_columns() const;
  bool units_row(const CsvLine& line) const;
  void read_row(const CsvLine& line, Row& row);
  std::string cell_error(std::size_t pin, const std::string& field, Row& row) const;
  void refuse(Row& row, const std::string& error, int severity = kExitFailed) {
    row.kind = Row::Kind::refused;
    row.error = error;
    row.severity = severity;
  }
  void drain(bool all);
  void write(Batch& batch);
  void write(Batch& batch, Row& row);
  void write_refused(std::string_view text, const Row& row, std::size_t value_columns);
  void take_outcome(Batch& batch, Row& row);
  void find_row_that_ended(Batch& batch, Row& row, const std::string& error);
  void write_line(std::string_view input_columns, const std::vector<std::string>& cells);
  void begin_line(std::string_view input_columns);
  std::string& next_cell();  // the output, a delimiter added before the next cell
  void show_progress();
  void clear_progress();
  void summary();
  void draw(const Row& row, const protocol::Outcome& outcome);
  void tell_plot_axis(const Row* first) const;

  const CalcRequest& request_;
  std::unique_ptr<LibrarySession> session_;
  const protocol::PinList pins_;
  std::unique_ptr<ByteStream> input_;
  CsvReader reader_;
  const bool decimal_comma_ = request_.format.decimal_comma;
  std::string delimiter_ = std::string(1, request_.format.separator());
  std::size_t columns_ = 0;    // in the header
  bool after_header_ = false;  // the next line with text is the one after the header
  bool blank_header_ = false;  // a block without inputs, and no columns
  std::vector<std::size_t> pin_column_;
  std::string first_column_;               // its name, when it is carried through (no pin's)
  std::vector<std::string> column_names_;  // of the pins' columns, as the header names them
  bool decimal_comma_told_ = false;
  std::optional<Plot> plot_;  // with --plot, from the first row on
  std::optional<PlotFile> plot_file_;
  Batch sent_, reading_;       // read and not yet written, in order
  protocol::Outcome outcome_;  // of the row being written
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
    if (!line.error.empty()) throw std::runtime_error(header_refused(line, line.error));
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
    const auto columns = pin_columns(line.fields, pins_.inputs, error, request_.pins);
    if (!columns) throw std::runtime_error(header_refused(line, error));
    pin_column_ = *columns;
    columns_ = line.fields.size();
    for (const std::size_t column : pin_column_) column_names_.push_back(line.fields[column]);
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
  if (!request_.pins.empty()) tell_columns();
  after_header_ = !blank_header_;
  write_line(line.text, added);
  drain(true);  // the header at once, before any row has come
}

// Why a header gives no columns for the pins, with what each pin is (for
// whoever names them) and the delimiter it seems to have.
std::string CsvCalc::header_refused(const CsvLine& line, const std::string& error) const {
  std::string why = where(line.number) + error;
  if (line.error.empty() && !pins_.inputs.empty() && error.rfind("the column", 0) != 0) {
    why += "; " + input_roles(request_.library, pins_.inputs).text;
  }
  return why + delimiter_hint(line, request_.format);
}

// Once, when columns are mapped: which column feeds which pin.
void CsvCalc::tell_columns() const {
  const std::vector<std::string> roles = input_roles(request_.library, pins_.inputs).roles;
  std::string text;
  for (std::size_t i = 0; i < pins_.inputs.size(); ++i) {
    text += std::string(i == 0 ? "" : ", ") + "column \"" + column_names_[i] + "\" feeds " +
            escaped(pins_.inputs[i]) + (roles.empty() ? "" : " (" + roles[i] + ")");
  }
  std::fprintf(stderr, "blockhost: %s\n", text.c_str());
}

// The line after the header is a row of units when the command line says
// so, or when it holds text and no number.
bool CsvCalc::units_row(const CsvLine& line) const {
  if (!line.error.empty() || line.fields.size() != columns_) return false;
  const UnitsRow setting = request_.format.units_row;
  if (setting != UnitsRow::automatic) return setting == UnitsRow::yes;
  if (!holds_units(line.fields)) return false;
  std::fprintf(stderr,
               "blockhost: %sa row of units (text, and no number in any column), carried through "
               "and not evaluated; --units-row no reads it as values\n",
               where(line.number).c_str());
  return true;
}

// A row read into the batch being read, and sent to the worker when it
// is one to evaluate.
void CsvCalc::read_row(const CsvLine& line, Row& row) {
  row.number = line.number;
  row.text_at = reading_.text.size();
  row.text_size = line.text.size();
  reading_.text += line.text;
  if (!line.error.empty()) {
    row.as_given = false;
    refuse(row, line.error);
    return;
  }
  if (blank_header_ ? line.blank() : line.fields.size() == columns_) {
    row.kind = Row::Kind::evaluate;
  } else {
    row.as_given = false;
    const std::size_t fields = line.blank() ? 0 : line.fields.size();
    refuse(row, std::to_string(fields) + " field(s), " +
                    (blank_header_ ? "the block has 0 input(s)"
                                   : "the header has " + std::to_string(columns_) + " column(s)"));
    return;
  }
  if (request_.plot && !first_column_.empty()) {
    row.x = plotted_x(value_of(line.fields[0], decimal_comma_));
  }
  row.inputs_at = reading_.inputs.size();
  // Every cell is read, so that a refused row names each that is bad and
  // the picture still shows the inputs it has.
  std::string errors;
  for (std::size_t i = 0; i < pins_.inputs.size(); ++i) {
    const std::string& field = line.fields[pin_column_[i]];
    bool out_of_range = false;
    const auto value = value_of(field, decimal_comma_, &out_of_range);
    if (request_.plot) {
      row.drawn.push_back(value ? std::optional(host::to_long_double(*value)) : std::nullopt);
    }
    if (!value) {
      errors += (errors.empty() ? "" : "; ") + cell_error(i, field, row);
      continue;
    }
    if (out_of_range) {
      row.warnings += out_of_range_warning(pins_.inputs[i], field, *value, where(line.number));
    }
    reading_.inputs.push_back(*value);
    ++row.inputs;
  }
  if (row.decimal_comma) errors += ": see --decimal-comma";
  if (!errors.empty()) {
    refuse(row, errors);
    return;
  }
  session_->send(request_.control, reading_.inputs.data() + row.inputs_at);
}

// A cell that holds no value: its column, its pin, and why.
std::string CsvCalc::cell_error(std::size_t pin, const std::string& field, Row& row) const {
  std::string why = "column \"" + column_names_[pin] + "\" (" + escaped(pins_.inputs[pin]) + "): ";
  if (field.empty()) return why + "empty";
  if (!decimal_comma_ && has_decimal_comma(field)) {
    row.decimal_comma = true;
    return why + field + " has a decimal comma";
  }
  why += not_a_number(field);
  if (decimal_comma_ && field.find('.') != std::string::npos) {
    why += " (with --decimal-comma, a number has a comma, not a point)";
  }
  return why;
}

int CsvCalc::run() {
  constexpr std::size_t kBatchRows = 16384;
  constexpr std::size_t kBatchBytes = 1 << 20;
  read_header();
  CsvLine line;
  while (true) {
    // What has come is written before waiting for more: a pipe fed a row
    // at a time gets its results a row at a time.
    if (!reader_.line_waiting() && sent_.size() + reading_.size() > 0) drain(true);
    if (!reader_.next(line)) break;
    Row& row = reading_.rows.emplace_back();
    // A blank line is kept as text, so that output lines match input lines.
    if (line.blank() && !blank_header_) {
    } else if (std::exchange(after_header_, false) && units_row(line)) {
      row.kind = Row::Kind::units;
      row.number = line.number;
      row.text_at = reading_.text.size();
      row.text_size = line.text.size();
      reading_.text += line.text;
    } else {
      read_row(line, row);
      ++read_;
    }
    if (reading_.size() >= kBatchRows || reading_.text.size() >= kBatchBytes) drain(false);
  }
  drain(true);
  if (request_.bytes) {
    // A record ends with the count of its rows, so that one cut short is
    // told from a whole one.
    std::vector<std::string> cells(pins_.outputs.size() * 2 + pins_.inputs.size() + 1);
    cells.push_back(quoted_field(kRecordEnd + std::to_string(read_) + " row(s)"));
    write_line(blank_header_ ? "" : std::string(columns_ - 1, delimiter_[0]), cells);
    drain(true);
  }
  summary();
  if (request_.plot) {
    if (!plot_) {
      tell_plot_axis(nullptr);
      plot_.emplace(pins_.inputs, pins_.outputs, "");
    }
    plot_file_->write(*plot_);
  }
  return status_;
}

// A row in the picture: over the first column when the first row drawn has
// a number there, else over the row numbers. Each pin is labelled with the
// column that feeds it, where that is named otherwise.
void CsvCalc::draw(const Row& row, const protocol::Outcome& outcome) {
  if (!plot_) {
    tell_plot_axis(&row);
    std::vector<std::string> inputs = pins_.inputs;
    for (std::size_t i = 0; i < inputs.size() && i < column_names_.size(); ++i) {
      if (column_names_[i] != inputs[i]) inputs[i] += " (" + column_names_[i] + ")";
    }
    plot_.emplace(inputs, pins_.outputs, row.x ? first_column_ : "");
  }
  const std::vector<host::ExtendedBytes> none;
  const auto inputs =
      row.drawn.size() == pins_.inputs.size() ? row.drawn : plotted(none, pins_.inputs.size());
  plot_->add_row(row.x, inputs,
                 plotted(outcome.fault.empty() ? outcome.outputs : none, pins_.outputs.size()));
}

// What the picture is drawn over, and why, as it is begun (`first`, the
// first row drawn, if there is one).
void CsvCalc::tell_plot_axis(const Row* first) const {
  const std::string first_drawn =
      first == nullptr ? "" : " in line " + std::to_string(first->number) + ", the first row drawn";
  std::string why;
  if (first == nullptr) {
    why = "over the row numbers: there are no rows";
  } else if (first->x) {
    why = "over \"" + first_column_ + "\", the first column: it is carried through and holds a " +
          "number" + first_drawn;
  } else if (blank_header_ || columns_ == 0) {
    why = "over the row numbers: the header names no columns";
  } else if (first_column_.empty()) {
    const auto pin = static_cast<std::size_t>(std::find(pin_column_.begin(), pin_column_.end(), 0) -
                                              pin_column_.begin());
    why = "over the row numbers: the first column, \"" + column_names_[pin] + "\", feeds " +
          escaped(pins_.inputs[pin]);
  } else {
    why = "over the row numbers: the first column, \"" + first_column_ + "\", holds no number" +
          first_drawn;
  }
  std::fprintf(stderr, "blockhost: the plot is drawn %s\n", why.c_str());
}

// Writes the batch sent before the one being read, which then becomes the
// one sent; or with `all`, both. Then the output so far, in one piece.
void CsvCalc::drain(bool all) {
  session_->flush();
  write(sent_);
  sent_.clear();
  std::swap(sent_, reading_);
  if (all) {
    write(sent_);
    sent_.clear();
  }
  write_output(out_);  // and none after the output has gone
  out_.clear();
  show_progress();
}

void CsvCalc::write(Batch& batch) {
  while (batch.written < batch.size()) write(batch, batch.rows[batch.written++]);
}

void CsvCalc::write(Batch& batch, Row& row) {
  if (!row.warnings.empty()) {
    clear_progress();
    std::fputs(row.warnings.c_str(), stderr);
  }
  const std::string_view text = batch.text_of(row);
  if (row.kind == Row::Kind::text) {
    out_ += text;
    out_ += '\n';
    return;
  }
  const std::size_t value_columns =
      pins_.outputs.size() + (request_.bytes ? pins_.inputs.size() + pins_.outputs.size() + 1 : 0);
  if (row.kind == Row::Kind::units) {
    // Carried through with no units for the columns calc adds.
    write_line(text, std::vector<std::string>(value_columns + 1));
    return;
  }
  if (row.kind == Row::Kind::evaluate) {
    take_outcome(batch, row);
    if (!outcome_.fault.empty()) {
      refuse(row, outcome_.fault, outcome_.x87 ? kExitException : kExitFailed);
    }
  }
  if (request_.plot) {
    draw(row, row.kind == Row::Kind::refused ? protocol::Outcome{{}, row.error} : outcome_);
  }
  if (row.kind == Row::Kind::refused) {
    write_refused(text, row, value_columns);
    return;
  }
  ++evaluated_;
  // Most of the output: written straight into it.
  begin_line(text);
  for (const auto& value : outcome_.outputs) {
    std::string& cell = next_cell();
    const std::size_t at = cell.size();
    append_value(cell, value);
    // As the input's numbers are written.
    if (decimal_comma_)
      std::replace(cell.begin() + static_cast<std::ptrdiff_t>(at), cell.end(), '.', ',');
  }
  if (request_.bytes) {
    for (std::size_t i = 0; i < row.inputs; ++i) {
      host::append_hex(next_cell(), batch.inputs[row.inputs_at + i]);
    }
    for (const auto& value : outcome_.outputs) host::append_hex(next_cell(), value);
    next_cell() += control_text(request_.control);
  }
  next_cell();  // no error
  out_ += '\n';
}

// A row that gives no results keeps its place: its columns as they came
// (empty where they do not fit the header's), empty outputs, and the
// reason in the last column; standard error says it with the line. A file
// of decimal commas would name nearly every row: the first is named, with
// the option that reads them, and the others only counted.
void CsvCalc::write_refused(std::string_view text, const Row& row, std::size_t value_columns) {
  clear_progress();
  if (!row.decimal_comma) {
    std::fprintf(stderr, "blockhost: %s%s\n", where(row.number).c_str(), row.error.c_str());
  } else if (!std::exchange(decimal_comma_told_, true)) {
    std::fprintf(stderr,
                 "blockhost: %s%s; the rows after this one refused for a decimal comma are not "
                 "named here\n",
                 where(row.number).c_str(), row.error.c_str());
  }
  if (status_ != kExitFailed) status_ = row.severity;
  ++refused_;
  std::vector<std::string> cells(value_columns);
  cells.push_back(quoted_field(row.error));
  const std::string shown = row.as_given
                                ? std::string(text)
                                : std::string(columns_ == 0 ? 0 : columns_ - 1, delimiter_[0]);
  write_line(shown, cells);
}

// The outcome of a row sent to the worker, into outcome_: its reply, or
// what ended the worker in its call.
void CsvCalc::take_outcome(Batch& batch, Row& row) {
  if (row.outcome) {
    outcome_ = *row.outcome;
    return;
  }
  try {
    session_->receive(outcome_);
  } catch (const LibraryError& error) {
    find_row_that_ended(batch, row, error.what());
    outcome_ = *row.outcome;
  }
}

// A worker that ends takes with it the replies it held back, so which of
// the rows sent to it ended it is found as LibrarySession::resend_alone
// says: each keeps its place, that one with the reason, and the rows after
// it go on to another new worker as usual.
void CsvCalc::find_row_that_ended(Batch& batch, Row& row, const std::string& error) {
  // The rows sent and not answered, in the order sent.
  std::vector<Row*> unanswered = {&row};
  const auto add_later = [&](Batch& later, std::size_t from) {
    for (std::size_t k = from; k < later.size(); ++k) {
      Row& each = later.rows[k];
      if (each.kind == Row::Kind::evaluate && !each.outcome) unanswered.push_back(&each);
    }
  };
  add_later(batch, static_cast<std::size_t>(&row - batch.rows.data()) + 1);
  if (&batch == &sent_) add_later(reading_, 0);
  const LibrarySession::Resent resent = session_->resend_alone();
  for (std::size_t k = 0; k < resent.outcomes.size(); ++k) {
    unanswered.at(k)->outcome = resent.outcomes[k];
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
void CsvCalc::write_line(std::string_view input_columns, const std::vector<std::string>& cells) {
  begin_line(input_columns);
  for (const std::string& cell : cells) next_cell() += cell;
  out_ += '\n';
}

void CsvCalc::begin_line(std::string_view input_columns) {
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
    const protocol::PinList& pins = session.pins();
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

int calc(const CalcRequest& given) {
  // Spaces and tabs around a value are left out, as they are in a CSV field.
  CalcRequest request = given;
  for (std::string& value : request.values) value = without_blanks(value);
  if (!request.csv) {
    if (request.format.delimiter) usage_error("--delimiter goes with --csv");
    if (request.format.decimal_comma) usage_error("--decimal-comma goes with --csv");
    if (request.format.units_row != UnitsRow::automatic) usage_error("--units-row goes with --csv");
    if (!request.pins.empty()) usage_error("--pin goes with --csv");
  }
  if (request.json) {
    if (request.csv) usage_error("--json is for one evaluation; with --csv the output is CSV");
    return calc_json(request);
  }
  if (request.csv && !request.values.empty()) {
    usage_error("with --csv, give the library and no values");
  }
  if (request.bytes && !request.csv) usage_error("--bytes goes with --csv");
  if (request.csv && *request.csv != "-") require_csv_file(*request.csv);
  if (request.format.decimal_comma && request.format.separator() == ',') {
    usage_error("--decimal-comma takes another --delimiter than ,: a comma cannot separate both");
  }
  if (request.plot && !request.csv) usage_error("--plot goes with --csv");
  auto session =
      std::make_unique<LibrarySession>(request.library, request.control, request.timeout);
  const std::string mapping = mapping_error(request.pins, session->pins().inputs);
  if (!mapping.empty()) usage_error(mapping);
  if (request.csv) return CsvCalc(std::move(session), request).run();
  return calc_once(*session, request.values, request.control);
}

// What the help says after the options.
constexpr char kCalcHelp[] =
    "Evaluates the block once, or once per row of a CSV file ('-' reads standard\n"
    "input) whose first line names its columns: each input pin (or the column that\n"
    "--pin maps to it), in any order, and any other columns, which are carried\n"
    "through (for a block without inputs it may be a blank line; each line after it\n"
    "is then a row); a row of units under it is carried through. The output is each\n"
    "line with a column per output pin and an error column added. An exception\n"
    "raised inside Calculate is reported by name. Standard error ends with the\n"
    "rows read, evaluated and refused, and the time. Values that start with a dash\n"
    "(-5, -inf) are values, not options; after -- every word is a value.\n"
    "Values are decimal numbers (the nearest extended value), inf, -inf, nan, or 0x\n"
    "and the 20 hex digits of an extended value, sign and exponent first; spaces and\n"
    "tabs around a value are left out, on the command line as in a CSV field. Results\n"
    "print with 21 significant digits, which read back to the same value. A decimal\n"
    "number beyond the extended range is used as an infinity (or, below its smallest\n"
    "denormal, as zero), with a warning on standard error.\n";

}  // namespace

CommandAction define_calc(CommandLine& line) {
  struct Parsed {
    CalcRequest request;
    Settings settings;
  };
  auto parsed = std::make_shared<Parsed>();
  CalcRequest& request = parsed->request;
  Settings& settings = parsed->settings;
  CLI::App& options = line.options();
  line.add_positional("LIB", "the block library", true);
  line.add_positional("VALUE", "a value for each input pin, in order (none with --csv)", false,
                      true);
  options.add_option("--csv", request.csv, "a CSV file of inputs, or - for standard input")
      ->type_name("FILE|-");
  const auto choices = [](const std::vector<OptionValue>& values) { return listed(values, "|"); };
  options
      .add_option("--precision", settings.precision,
                  "precision control: " + listed(precision_values()) + " (default 64)")
      ->type_name(choices(precision_values()));
  options
      .add_option("--rounding", settings.rounding,
                  "rounding control: " + listed(rounding_values()) + " (default nearest)")
      ->type_name("MODE");
  options
      .add_option("--unmask", settings.unmask,
                  "exceptions that trap, comma separated:\n" + listed(exception_values(), ", "))
      ->type_name("LIST");
  options
      .add_option("--cw", settings.control_word,
                  "the whole x87 control word, in hex, instead of the three above")
      ->type_name("0xNNNN");
  options.add_flag("--bytes", request.bytes,
                   "with --csv: also each input and output as its 20 hex digits, and the "
                   "control\nword, so that compare can check a later build against the results");
  options.add_flag("--json", request.json, "one evaluation, for machines");
  line.add_csv_options(request.format);
  line.add_pin_option(request.pins);
  options
      .add_option("--plot", request.plot,
                  "with --csv: also draws each pin over the rows (or over the first column,\n"
                  "when it is carried through and holds numbers) into an SVG file")
      ->type_name("FILE");
  line.add_timeout_option(request.timeout, call_limit_help());
  line.describe("evaluates the block for given inputs", kCalcHelp);
  return [parsed](const std::vector<std::string>& positionals) {
    CalcRequest& given = parsed->request;
    given.library = positionals.at(0);
    given.values.assign(positionals.begin() + 1, positionals.end());
    given.control = control_word_from(parsed->settings);
    return calc(given);
  };
}

}  // namespace cli
