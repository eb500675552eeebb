// Any bytes as a CSV file for `blockhost calc --csv`: cli::CsvReader reads
// them line by line, in pieces of changing sizes, and host::parse_extended
// parses each field of each readable line. Each line is compared with the
// same bytes split here independently, and each parsed value must read back
// to the same bytes. The first line, as a header, must give the columns of
// the pins it names (E0 and E1, and those the second line names), or fail
// for the reason found here; mapped to the columns the second line names,
// the pins are found in those. A header that does not split is hinted only
// at a delimiter that splits it. Each field read with a decimal comma, or
// as part of a row of units, must agree with its reading with a point: a
// decimal comma's number is none with a point, a value written with a
// decimal comma reads back to its bytes, and a row of units holds nothing
// that either reads as a number.
//
// An input that starts with 0xFF and a byte n starts with a long line
// instead: kLongestLine - 128 + n digits, so that short inputs reach both
// sides of the line limit. One that starts with 0xFE and a byte d is read
// with the delimiter cli::kDelimiters[d % 4] (a comma otherwise), and one
// that starts with 0xFD and d as a spreadsheet with decimal commas writes
// it, with the delimiter kDelimiters[1 + d % 3]. (Only these, so that most
// inputs stay short and comma-separated.)
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "csv.h"
#include "extended.h"

namespace {

// Messages are built only when a property fails: most inputs pass, and the
// fields of a long line are 64 KiB.
[[noreturn]] void violated(const std::string& what, std::size_t line_number) {
  std::fprintf(stderr, "csv_fuzzer: line %zu: %s\n", line_number, what.c_str());
  std::abort();
}

std::string shown(std::string_view text) {
  if (text.size() <= 64) return "\"" + std::string(text) + "\"";
  return "\"" + std::string(text.substr(0, 32)) + "...\" (" + std::to_string(text.size()) +
         " bytes)";
}

bool is_control(unsigned char byte) { return (byte < 0x20 && byte != '\t') || byte == 0x7F; }

// The bytes in pieces of 1, 2, 3, 5, 8, 4096 and any number of bytes, in
// turn: lines, and a byte-order mark, fall across the pieces' ends.
class PieceStream : public cli::ByteStream {
 public:
  explicit PieceStream(std::string_view bytes) : bytes_(bytes) {}
  std::size_t read(char* buffer, std::size_t size) override {
    static constexpr std::size_t kPieces[] = {1, 2, 3, 5, 8, 4096, ~std::size_t{0}};
    const std::size_t piece = kPieces[reads_++ % std::size(kPieces)];
    const std::size_t got = std::min({size, piece, bytes_.size()});
    std::memcpy(buffer, bytes_.data(), got);
    bytes_.remove_prefix(got);
    return got;
  }

 private:
  std::string_view bytes_;
  std::size_t reads_ = 0;
};

// The lines as the file holds them: a UTF-8 byte-order mark at the start
// dropped, split at LF, a CR at the end of each dropped, no line after a
// final LF.
std::vector<std::string_view> lines_of(std::string_view input) {
  if (input.substr(0, 3) == "\xEF\xBB\xBF") input.remove_prefix(3);
  std::vector<std::string_view> lines;
  while (!input.empty()) {
    const std::size_t end = input.find('\n');
    std::string_view line = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view{} : input.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
  }
  return lines;
}

// The fields of a line, read by a state machine of its own: between
// delimiters, blanks (spaces, and tabs unless they delimit) at either end
// left out; a field that starts with a quote runs to the closing quote (""
// for a quote inside) and may hold delimiters, and only blanks may follow
// it. Nothing when a quoted field is broken.
std::optional<std::vector<std::string>> fields_of(std::string_view line, char delimiter) {
  const auto is_blank = [delimiter](char c) {
    return c == ' ' || (c == '\t' && delimiter != '\t');
  };
  enum class State { before, plain, quoted, quote_in_quoted, after_quoted };
  std::vector<std::string> fields;
  std::string field, blanks;  // blanks: held back until text follows them
  State state = State::before;
  for (const char c : line) {
    switch (state) {
      case State::before:
        if (c == '"') {
          state = State::quoted;
        } else if (c == delimiter) {
          fields.emplace_back();
        } else if (!is_blank(c)) {
          field = c;
          state = State::plain;
        }
        break;
      case State::plain:
        if (c == delimiter) {
          fields.push_back(field);
          field.clear(), blanks.clear();
          state = State::before;
        } else if (is_blank(c)) {
          blanks += c;
        } else {
          field += blanks + c;
          blanks.clear();
        }
        break;
      case State::quoted:
        if (c == '"') {
          state = State::quote_in_quoted;
        } else {
          field += c;
        }
        break;
      case State::quote_in_quoted:
        if (c == '"') {
          field += '"';
          state = State::quoted;
        } else if (c == delimiter) {
          fields.push_back(field);
          field.clear();
          state = State::before;
        } else if (is_blank(c)) {
          state = State::after_quoted;
        } else {
          return std::nullopt;
        }
        break;
      case State::after_quoted:
        if (c == delimiter) {
          fields.push_back(field);
          field.clear();
          state = State::before;
        } else if (!is_blank(c)) {
          return std::nullopt;
        }
        break;
    }
  }
  if (state == State::quoted) return std::nullopt;
  fields.push_back(field);
  return fields;
}

bool is_hex_form(const std::string& field) {
  return field.size() > 2 && field[0] == '0' && (field[1] == 'x' || field[1] == 'X');
}

std::string upper_case(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

bool is_nan(const host::ExtendedBytes& bytes) {
  return (host::sign_exponent_of(bytes) & 0x7FFF) == 0x7FFF &&
         (host::significand_of(bytes) << 1) != 0;
}

// An encoding the x87 produces from arithmetic: the integer bit set exactly
// when the exponent is not zero. Only those print as a decimal number.
bool is_canonical(const host::ExtendedBytes& bytes) {
  const bool integer_bit = (host::significand_of(bytes) >> 63) != 0;
  return integer_bit == ((host::sign_exponent_of(bytes) & 0x7FFF) != 0);
}

// The field as a decimal comma reads it: with the point of a number read
// here as a comma, the same bytes; a decimal comma's number is none with a
// point; and a point is no decimal comma.
void check_decimal_comma(const std::string& field, const std::optional<host::ExtendedBytes>& value,
                         std::size_t line_number) {
  const auto with_comma = cli::value_of(field, true);
  if (cli::has_decimal_comma(field)) {
    if (value || cli::value_of(field, false)) {
      violated(shown(field) + " has a decimal comma and reads with a point", line_number);
    }
    if (!with_comma)
      violated(shown(field) + " has a decimal comma, and does not read", line_number);
  }
  if (field.find('.') != std::string::npos && with_comma) {
    violated(shown(field) + " reads with a point under --decimal-comma", line_number);
  }
  if (value && field.find(',') == std::string::npos && !is_hex_form(field)) {
    const std::string comma = cli::with_decimal_comma(field);
    if (cli::value_of(comma, true) != value) {
      violated(shown(comma) + " does not read as " + shown(field) + " does", line_number);
    }
  }
}

void check_value(const std::string& field, std::size_t line_number) {
  const std::optional<host::ExtendedBytes> value = host::parse_extended(field);
  check_decimal_comma(field, value, line_number);
  if (is_hex_form(field)) {
    const bool twenty_digits =
        field.size() == 22 &&
        field.find_first_not_of("0123456789abcdefABCDEF", 2) == std::string::npos;
    if (value.has_value() != twenty_digits) {
      violated(shown(field) + (twenty_digits ? " rejected" : " accepted") +
                   ": 0x and 20 hex digits is a value, other text after 0x is not",
               line_number);
    }
  }
  if (!value) return;
  if (field.empty()) violated("an empty field parsed as a value", line_number);

  const std::string hex = host::to_hex(*value);
  if (hex.size() != 20 || hex.find_first_not_of("0123456789ABCDEF") != std::string::npos) {
    violated("to_hex wrote " + shown(hex), line_number);
  }
  if (is_hex_form(field) && hex != upper_case(field.substr(2))) {
    violated(shown(field) + " written back as 0x" + hex, line_number);
  }
  if (host::parse_extended("0x" + hex) != value) {
    violated(shown(field) + " written back as 0x" + hex + " reads as other bytes", line_number);
  }

  // 21 significant digits read back to the same value, which is what calc's
  // output promises; a NaN's payload has no decimal form.
  if (!is_nan(*value) && is_canonical(*value)) {
    char decimal[64];
    std::snprintf(decimal, sizeof decimal, "%.20Le", host::to_long_double(*value));
    if (host::parse_extended(decimal) != value) {
      violated(
          shown(field) + " (0x" + hex + ") printed as " + decimal + " reads back as other bytes",
          line_number);
    }
    // And so do they with a decimal comma, as --decimal-comma writes them.
    if (cli::value_of(cli::with_decimal_comma(decimal), true) != value) {
      violated(shown(field) + " printed with a decimal comma reads back as other bytes",
               line_number);
    }
  }
}

// A row of units holds text and nothing that reads as a number, with a
// point or a decimal comma.
void check_units(const std::vector<std::string>& fields, std::size_t line_number) {
  bool number = false, text = false;
  for (const std::string& field : fields) {
    number = number || cli::value_of(field, false) || cli::value_of(field, true);
    text = text || !field.empty();
  }
  if (cli::holds_units(fields) != (text && !number)) {
    violated(std::string("a row ") + (text && !number ? "of units not told" : "told for units"),
             line_number);
  }
}

// A header that split into several columns gets no delimiter hint; one
// hinted at a delimiter splits at it into several, read here.
void check_delimiter_hint(const cli::CsvLine& line, std::string_view content,
                          const cli::CsvFormat& format) {
  const std::string hint = cli::delimiter_hint(line, format);
  if (hint.empty()) return;
  if (line.error.empty() && line.fields.size() > 1) {
    violated("a header of " + std::to_string(line.fields.size()) + " columns hinted at: " + hint,
             line.number);
  }
  char hinted = 0;
  for (const char delimiter : cli::kDelimiters) {
    const std::string name =
        delimiter == '\t' ? std::string("tabs") : std::string("'") + delimiter + "'";
    if (hint.find("holds " + name) != std::string::npos) hinted = delimiter;
  }
  const auto fields = hinted == 0 ? std::nullopt : fields_of(content, hinted);
  if (hinted == format.separator() || !fields || fields->size() < 2) {
    violated("the header does not split at the delimiter hinted at: " + hint, line.number);
  }
}

// The pins mapped to the columns a second line names (E0 to its first
// field, E1 to its second) are found where the header names those columns.
void check_mapped_columns(const std::vector<std::string>& header,
                          const std::vector<std::string>& second) {
  if (second.size() < 2 || second[0].empty() || second[1].empty()) return;
  const std::vector<std::string> pins = {"E0", "E1"};
  const std::vector<cli::PinMapping> mappings = {{"E0", second[0]}, {"E1", second[1]}};
  std::vector<std::size_t> expected;
  bool missing = false, named_twice = false;
  for (std::size_t k = 0; k < header.size(); ++k) {
    for (std::size_t j = 0; j < k; ++j) named_twice |= !header[k].empty() && header[j] == header[k];
  }
  for (const cli::PinMapping& mapping : mappings) {
    std::size_t k = 0;
    while (k < header.size() && header[k] != mapping.column) ++k;
    missing |= k == header.size();
    expected.push_back(k);
  }
  std::string error;
  const auto columns = cli::pin_columns(header, pins, error, mappings);
  if (named_twice || missing) {
    if (columns) violated("mapped columns found in a header that cannot give them", 1);
    if (!named_twice && error.find("which --pin E") == std::string::npos) {
      violated("a mapped column's absence is not named: " + error, 1);
    }
  } else if (!columns || *columns != expected) {
    violated("the mapped pins' columns are not where the header names them: " + error, 1);
  }
}

// The columns of `pins` in `header`, found here by counting: a name given
// twice is an error, and so is a pin without a column (an empty column
// name is no name: never twice, and no pin's).
void check_pin_columns(const std::vector<std::string>& header,
                       const std::vector<std::string>& pins) {
  bool named_twice = false;
  for (std::size_t k = 0; k < header.size(); ++k) {
    for (std::size_t j = 0; j < k; ++j) named_twice |= !header[k].empty() && header[j] == header[k];
  }
  std::vector<std::size_t> expected;
  bool missing = false;
  for (const std::string& pin : pins) {
    std::size_t k = 0;
    while (k < header.size() && (header[k].empty() || header[k] != pin)) ++k;
    missing |= k == header.size();
    expected.push_back(k);
  }
  std::string error;
  const auto columns = cli::pin_columns(header, pins, error);
  if (named_twice || missing) {
    if (columns) violated("pin columns found in a header that cannot give them", 1);
    if (error.find(named_twice ? "named twice" : "no column for the input pin") ==
        std::string::npos) {
      violated("the header is refused for another reason: " + error, 1);
    }
  } else if (!columns || *columns != expected) {
    violated("the pins' columns are not where the header names them: " + error, 1);
  }
}

void check_csv(std::string_view input, const cli::CsvFormat& format) {
  const char delimiter = format.separator();
  const std::vector<std::string_view> expected = lines_of(input);
  PieceStream in(input);
  cli::CsvReader reader(in, delimiter);
  cli::CsvLine line;
  std::vector<std::string> header;
  std::size_t count = 0;
  while (reader.next(line)) {
    const std::size_t number = ++count;
    if (line.number != number) violated("numbered " + std::to_string(line.number), number);
    if (number > expected.size()) violated("a line beyond the end of the input", number);
    const std::string_view content = expected[number - 1];
    if (line.text.size() > cli::kLongestLine) {
      violated("text of " + std::to_string(line.text.size()) + " bytes", number);
    }

    if (content.size() > cli::kLongestLine) {
      if (line.error.empty()) violated("a line beyond the limit was accepted", number);
      if (number == 1 && !cli::delimiter_hint(line, format).empty()) {
        violated("a line cut short is hinted at", number);
      }
      if (content.substr(0, line.text.size()) != line.text) {
        violated("text " + shown(line.text) + " is not the start of the line", number);
      }
      if (!line.fields.empty()) violated("a line with an error has fields", number);
      continue;
    }
    if (line.text != content) {
      violated("text " + shown(line.text) + ", the line is " + shown(content), number);
    }
    bool has_control = false;
    for (const char c : content) {
      has_control = has_control || is_control(static_cast<unsigned char>(c));
    }
    if (has_control) {
      if (line.error.empty()) violated("a line with a control byte was accepted", number);
      if (!line.fields.empty()) violated("a line with an error has fields", number);
      continue;
    }
    const std::optional<std::vector<std::string>> fields = fields_of(content, delimiter);
    if (number == 1) check_delimiter_hint(line, content, format);
    if (!fields) {
      if (line.error.empty()) violated("a broken quoted field was accepted", number);
      if (!line.fields.empty()) violated("a line with an error has fields", number);
      continue;
    }
    if (!line.error.empty()) {
      violated("a line of " + std::to_string(content.size()) + " bytes rejected: " + line.error,
               number);
    }
    for (const char c : line.text) {
      if (is_control(static_cast<unsigned char>(c))) {
        violated("an accepted line has the control byte " +
                     std::to_string(static_cast<unsigned char>(c)),
                 number);
      }
    }
    if (line.fields != *fields) {
      std::size_t i = 0;
      while (i < fields->size() && i < line.fields.size() && line.fields[i] == (*fields)[i]) ++i;
      violated("field " + std::to_string(i + 1) + " read as " +
                   (i < line.fields.size() ? shown(line.fields[i]) : "nothing") +
                   ", the line has " + (i < fields->size() ? shown((*fields)[i]) : "no such field"),
               number);
    }
    const bool blank = content.find_first_not_of(" \t") == std::string_view::npos &&
                       (delimiter != '\t' || content.find('\t') == std::string_view::npos);
    if (line.blank() != blank)
      violated(blank ? "a blank line is not blank()" : "a line with text is blank()", number);
    for (const std::string& field : line.fields) check_value(field, number);
    check_units(line.fields, number);
    if (number == 1) {
      header = line.fields;
      check_pin_columns(header, {"E0", "E1"});
    } else if (number == 2) {
      check_pin_columns(header, line.fields);
      check_mapped_columns(header, line.fields);
    }
  }
  if (count != expected.size()) {
    violated(std::to_string(count) + " lines read of " + std::to_string(expected.size()), count);
  }
  if (reader.next(line)) violated("a line after the end", count + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  cli::CsvFormat format;
  if (size >= 2 && data[0] == 0xFF) {
    check_csv(std::string(cli::kLongestLine - 128 + data[1], '1').append(input.substr(2)), format);
  } else if (size >= 2 && data[0] == 0xFE) {
    format.delimiter = cli::kDelimiters[data[1] % std::size(cli::kDelimiters)];
    check_csv(input.substr(2), format);
  } else if (size >= 2 && data[0] == 0xFD) {
    format.decimal_comma = true;
    format.delimiter = cli::kDelimiters[1 + data[1] % (std::size(cli::kDelimiters) - 1)];
    check_csv(input.substr(2), format);
  } else {
    check_csv(input, format);
  }
  return 0;
}
