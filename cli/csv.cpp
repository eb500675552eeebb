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

std::vector<std::string> split_fields(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = line.find(',', start);
    const std::string field =
        line.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    const std::size_t first = field.find_first_not_of(" \t");
    const std::size_t last = field.find_last_not_of(" \t");
    fields.push_back(first == std::string::npos ? "" : field.substr(first, last - first + 1));
    if (comma == std::string::npos) return fields;
    start = comma + 1;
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
    line.fields = split_fields(line.text);
  }
  return true;
}

}  // namespace cli
