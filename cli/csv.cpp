#include "csv.h"

#include <optional>

namespace cli {
namespace {

// The first byte that cannot be part of a CSV row of numbers: a control
// character (a tab is whitespace) or DEL.
std::optional<unsigned char> control_character_in(const std::string& line) {
  for (const char c : line) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return byte;
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string> split_fields(const std::string& line, std::string& error) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  std::vector<std::string> fields;
  std::size_t i = 0;
  while (true) {
    while (i < line.size() && blank(line[i])) ++i;
    std::string field;
    if (i < line.size() && line[i] == '"') {
      // Quoted: commas inside belong to the field, "" stands for a quote.
      for (++i;; ++i) {
        if (i == line.size()) {
          error = "a quoted field is not closed";
          return {};
        }
        if (line[i] == '"') {
          if (i + 1 < line.size() && line[i + 1] == '"') {
            field += '"';
            ++i;
            continue;
          }
          ++i;
          break;
        }
        field += line[i];
      }
      while (i < line.size() && blank(line[i])) ++i;
      if (i < line.size() && line[i] != ',') {
        error = "text after a quoted field";
        return {};
      }
    } else {
      const std::size_t start = i;
      while (i < line.size() && line[i] != ',') ++i;
      std::size_t end = i;
      while (end > start && blank(line[end - 1])) --end;
      field = line.substr(start, end - start);
    }
    fields.push_back(field);
    if (i == line.size()) return fields;
    ++i;  // the comma
  }
}

bool CsvReader::next(CsvLine& line) {
  line = CsvLine{};
  int c = in_.get();
  if (c == std::char_traits<char>::eof()) return false;
  line.number = ++number_;
  bool too_long = false;
  for (; c != std::char_traits<char>::eof() && c != '\n'; c = in_.get()) {
    // One byte beyond the limit is kept: it may be the CR of a CRLF.
    if (line.text.size() <= kLongestLine) {
      line.text.push_back(static_cast<char>(c));
    } else {
      too_long = true;
    }
  }
  if (!line.text.empty() && line.text.back() == '\r') line.text.pop_back();
  if (line.text.size() > kLongestLine) {
    too_long = true;
    line.text.resize(kLongestLine);
  }
  if (too_long) {
    line.error = "longer than " + std::to_string(kLongestLine) + " bytes";
  } else if (const auto byte = control_character_in(line.text)) {
    line.error = "a control character (byte " + std::to_string(*byte) + ")";
  } else {
    line.fields = split_fields(line.text, line.error);
  }
  return true;
}

}  // namespace cli
