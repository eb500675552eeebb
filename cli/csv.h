// Reading a CSV file of numbers line by line, losing nothing silently: a line
// that cannot be a row of numbers (a control byte, an endless line) comes
// back with the reason instead of being cut or dropped. The file is read in
// pieces as the system delivers them, so that memory stays bounded whatever
// its length, and a pipe's lines are taken as they arrive.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "extended.h"

namespace cli {

// The longest line a CSV file may have: far beyond any row of numbers, far
// below what would exhaust memory.
constexpr std::size_t kLongestLine = 64 * 1024;

// What separates fields: a comma unless the command line says otherwise.
// "tab" (or a tab itself) for tab-separated files.
std::optional<char> delimiter_from(const std::string& text);
constexpr char kDelimiters[] = {',', ';', '|', '\t'};

// Whether the line after the header is a row of units ("s;EUR;%"), as
// spreadsheets export: told from the row itself, or as the command line says.
enum class UnitsRow { automatic, yes, no };

// How a CSV file writes its fields and numbers: as spreadsheets in much of
// Europe write them, with a decimal comma and ';' between the fields.
struct CsvFormat {
  std::optional<char> delimiter;  // as given; else ';' with a decimal comma, ',' without
  bool decimal_comma = false;     // in the input and the output alike
  UnitsRow units_row = UnitsRow::automatic;

  char separator() const { return delimiter.value_or(decimal_comma ? ';' : ','); }
};

// A field as a value: a decimal number (with a decimal comma in place of the
// point, and then no point, if `decimal_comma`), inf, nan, or 0x and the 20
// hex digits of an extended value; nothing if it is none.
std::optional<host::ExtendedBytes> value_of(const std::string& field, bool decimal_comma,
                                            bool* out_of_range = nullptr);
// Whether a field that is no number with a decimal point is one with a
// decimal comma ("200,5"): the sign of a file that needs --decimal-comma.
bool has_decimal_comma(const std::string& field);
// A value as calc prints it, with its point made a comma.
std::string with_decimal_comma(std::string text);

// Whether a line under the header could be a row of units: some text, and no
// number (with a point or a comma) in any field.
bool holds_units(const std::vector<std::string>& fields);

// A column mapped to a pin, as --pin PIN=COLUMN gives it.
struct PinMapping {
  std::string pin, column;
};
// "E0=price" read as a mapping; nothing unless both sides have text.
std::optional<PinMapping> pin_mapping_from(const std::string& text);
// Why mappings cannot be used for a block with these input pins (a pin it
// does not have, one mapped twice), or empty.
std::string mapping_error(const std::vector<PinMapping>& mappings,
                          const std::vector<std::string>& pins);

struct CsvLine {
  std::size_t number = 0;           // from 1
  std::string text;                 // without its end (LF or CRLF)
  std::vector<std::string> fields;  // trimmed of blanks, quotes taken off
  std::string error;                // why the line cannot be read, or empty
  bool too_long = false;            // the error: longer than kLongestLine

  // Nothing but spaces and tabs, where no tab separates fields: a line
  // whose tabs separate empty fields is a row of empty cells.
  bool blank() const {
    return error.empty() && fields.size() <= 1 &&
           text.find_first_not_of(" \t") == std::string::npos;
  }
};

// The fields of one line, split at `delimiter`, each trimmed of spaces (and
// tabs, unless they separate). A field in double quotes may hold the
// delimiter, and "" for a quote; `error` says why a line with a broken
// quoted field has no fields.
std::vector<std::string> split_fields(const std::string& line, std::string& error,
                                      char delimiter = ',');
// The same into `fields`, whose strings are used again.
void split_fields(const std::string& line, std::vector<std::string>& fields, std::string& error,
                  char delimiter);

// Where bytes come from: a file or standard input read as the system
// delivers them (a pipe's bytes as they arrive), or bytes in memory.
class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Up to `size` bytes; 0 at the end. Throws std::runtime_error when the
  // source cannot be read.
  virtual std::size_t read(char* buffer, std::size_t size) = 0;
  // Whether a read may wait for bytes to come (a pipe, a terminal), rather
  // than answer at once (a regular file).
  virtual bool waits() const { return true; }
};
// `path`, or standard input for "-", read in binary (on Windows a Ctrl-Z is
// a bad byte, not the end of the input). Throws std::runtime_error naming
// the path when it cannot be opened or is a directory.
std::unique_ptr<ByteStream> open_input(const std::string& path);

class CsvReader {
 public:
  explicit CsvReader(ByteStream& in, char delimiter = ',') : in_(in), delimiter_(delimiter) {}

  // The next line; false at the end of the input. A UTF-8 byte-order mark
  // before the first line is not part of it. A line beyond kLongestLine
  // comes back as soon as it is, with its first bytes and the error; the
  // rest of it is skipped by the next call.
  bool next(CsvLine& line);
  // Whether next() can answer without waiting for the source to deliver.
  bool line_waiting() const;

 private:
  bool fill();
  std::size_t newline() const;  // the index of the next LF, or kNone
  static constexpr std::size_t kNone = ~std::size_t{0};

  ByteStream& in_;
  char delimiter_;
  std::vector<char> buffer_;
  std::size_t start_ = 0, end_ = 0;  // the bytes of buffer_ not yet taken
  bool ended_ = false;
  bool skipping_ = false;  // the rest of an overlong line
  std::size_t number_ = 0;
};

// For a header that does not split into columns (one column, or a quoted
// name followed by other text) but would at another delimiter: a hint that
// the file is separated by it ("; the header holds ';': see --delimiter"),
// or nothing.
std::string delimiter_hint(const CsvLine& header, const CsvFormat& format);

// Where each pin's column is in a header's fields: the column `mappings`
// names for it, or else the one named exactly as the pin, in any order,
// among other columns. Nothing, with `error` saying why, when a pin has no
// column or a column is named twice (columns without a name are only
// carried along).
std::optional<std::vector<std::size_t>> pin_columns(const std::vector<std::string>& header,
                                                    const std::vector<std::string>& pins,
                                                    std::string& error,
                                                    const std::vector<PinMapping>& mappings = {});

// The text that starts the last line of a record, in its "error" column:
// "end of record: 6 row(s)". compare requires it, so that a record cut
// short is never taken for a whole one.
inline constexpr char kRecordEnd[] = "end of record: ";

}  // namespace cli
