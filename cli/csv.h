// Reading a CSV file of numbers line by line, losing nothing silently: a line
// that cannot be a row of numbers (a control byte, an endless line) comes
// back with the reason instead of being cut or dropped.
#pragma once

#include <cstddef>
#include <istream>
#include <string>
#include <vector>

namespace cli {

// The longest line a CSV file may have: far beyond any row of numbers, far
// below what would exhaust memory.
constexpr std::size_t kLongestLine = 64 * 1024;

struct CsvLine {
  std::size_t number = 0;           // from 1
  std::string text;                 // without its end (LF or CRLF)
  std::vector<std::string> fields;  // trimmed of spaces and tabs, quotes taken off
  std::string error;                // why the line cannot be read, or empty

  bool blank() const { return error.empty() && text.find_first_not_of(" \t") == std::string::npos; }
};

// The fields of one line, split at commas, each trimmed of spaces and tabs.
// A field in double quotes may hold commas, and "" for a quote; `error`
// says why a line with a broken quoted field has no fields.
std::vector<std::string> split_fields(const std::string& line, std::string& error);

class CsvReader {
 public:
  // `in` should be opened in binary, so that on Windows a Ctrl-Z is a bad
  // byte rather than the end of the input.
  explicit CsvReader(std::istream& in) : in_(in) {}

  // The next line; false at the end of the input.
  bool next(CsvLine& line);

 private:
  std::istream& in_;
  std::size_t number_ = 0;
};

}  // namespace cli
