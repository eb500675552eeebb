/*
 * Turns the bytes of a CSV file or of standard input into numbered lines of fields, and interprets
 * those fields. open_input() makes a FileStream; CsvReader::next() looks for an LF in its buffer,
 * calls fill() while there is none, and passes the finished line through control_character_in()
 * and split_fields(). A malformed line comes back with its reason in CsvLine::error, while a
 * source that cannot be read throws. Of the other functions, value_of() decides what counts as a
 * number and pin_columns() ties header names to input pins.
 */
#include "csv.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>

#include "ascii.h"
#include "native_path.h"
#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace cli {
namespace {

// The first byte that cannot be part of a CSV row of numbers: a control
// character (a tab is whitespace) or DEL.
std::optional<unsigned char> control_character_in(const std::string& line) {
  for (const char c : line) {
    // Where char is signed, the bytes of UTF-8 text such as 0xC2 are negative and would pass for
    // less than 0x20; as unsigned they are let through.
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return byte;
  }
  return std::nullopt;
}

constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

class FileStream : public ByteStream {
 public:
  explicit FileStream(const std::string& path) : path_(path) {
    if (path == "-") {
#if defined(_WIN32)
      _setmode(0, _O_BINARY);
#endif
      struct stat status {};
      // If fstat fails, standard input counts as a source that may wait, the cautious answer for
      // line_waiting().
      regular_ = fstat(0, &status) == 0 && S_ISREG(status.st_mode);
      return;
    }
#if defined(_WIN32)
    fd_ = _wopen(host::wide_text(path).c_str(), _O_RDONLY | _O_BINARY);
#else
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
#endif
    struct stat status {};
    // Windows refuses to open a directory at all, others to read it.
    const bool opened = fd_ >= 0 && fstat(fd_, &status) == 0;
    if (!opened) {
      // Saved at once, since close_file() and the directory check below may change errno before
      // the message is built.
      const int error = errno;
      // A constructor that throws gets no destructor call, so the descriptor has to be closed
      // here.
      if (fd_ >= 0) close_file();
      std::error_code ignored;
      // Asked by path because there may be no open descriptor to ask; a failure of the check
      // itself counts as "no directory", and the saved error is reported.
      if (!std::filesystem::is_directory(host::native_path(path), ignored)) {
        throw std::runtime_error("cannot read " + path + ": " + std::strerror(error));
      }
      throw std::runtime_error(path + " is a directory, not a CSV file");
    }
    if (S_ISDIR(status.st_mode)) {
      if (opened) close_file();
      throw std::runtime_error(path + " is a directory, not a CSV file");
    }
    regular_ = S_ISREG(status.st_mode);
  }
  ~FileStream() override {
    // Standard input was not opened here, so it is left open.
    if (path_ != "-") close_file();
  }

  bool waits() const override { return !regular_; }

  std::size_t read(char* buffer, std::size_t size) override {
    while (true) {
#if defined(_WIN32)
      const int got = _read(fd_, buffer, static_cast<unsigned>(size));
#else
      const ssize_t got = ::read(fd_, buffer, size);
#endif
      if (got >= 0) return static_cast<std::size_t>(got);
      // EINTR means a signal came before any byte did: nothing is lost, and the read is tried
      // again.
      if (errno != EINTR) {
        throw std::runtime_error("cannot read " + (path_ == "-" ? "standard input" : path_) + ": " +
                                 std::strerror(errno));
      }
    }
  }

 private:
  void close_file() {
#if defined(_WIN32)
    _close(fd_);
#else
    ::close(fd_);
#endif
  }

  std::string path_;
  int fd_ = 0;
  bool regular_ = false;
};

}  // namespace

std::optional<char> delimiter_from(const std::string& text) {
  if (text == "tab") return '\t';
  // The size is tested first, so text[0] is read from a text of exactly one character; an empty or
  // longer text gives nothing.
  if (text.size() == 1 &&
      std::find(std::begin(kDelimiters), std::end(kDelimiters), text[0]) != std::end(kDelimiters)) {
    return text[0];
  }
  return std::nullopt;
}

// Makes one pass with `i`, one field per turn of the outer loop. `error` is written only on
// failure, so the caller passes it in empty. An empty line gives one empty field, and "1," gives
// two, the second empty.
void split_fields(const std::string& line, std::vector<std::string>& fields, std::string& error,
                  char delimiter) {
  // With a tab as delimiter a tab must not be trimmed, or empty cells would vanish and later
  // fields move to the left.
  const auto blank = [delimiter](char c) { return c == ' ' || (c == '\t' && delimiter != '\t'); };
  // The fields' strings are used again: a line of the usual kind costs no
  // allocation.
  std::size_t count = 0;
  std::size_t i = 0;
  while (true) {
    while (i < line.size() && blank(line[i])) ++i;
    if (count == fields.size()) fields.emplace_back();
    std::string& field = fields[count];
    field.clear();
    // Only a quote at the start of a field opens a quoted one; in 5" the quote is an ordinary
    // character. Blanks inside the quotes are kept.
    if (i < line.size() && line[i] == '"') {
      // Quoted: delimiters inside belong to the field, "" stands for a quote.
      for (++i;; ++i) {
        if (i == line.size()) {
          error = "a quoted field is not closed";
          fields.clear();
          return;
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
      if (i < line.size() && line[i] != delimiter) {
        error = "text after a quoted field";
        fields.clear();
        return;
      }
    } else {
      const std::size_t start = i;
      while (i < line.size() && line[i] != delimiter) ++i;
      std::size_t end = i;
      while (end > start && blank(line[end - 1])) --end;
      field.assign(line, start, end - start);
    }
    ++count;
    if (i == line.size()) {
      // Drops fields left from an earlier, longer line.
      fields.resize(count);
      return;
    }
    ++i;  // the delimiter
  }
}

std::vector<std::string> split_fields(const std::string& line, std::string& error, char delimiter) {
  std::vector<std::string> fields;
  split_fields(line, fields, error, delimiter);
  return fields;
}

std::unique_ptr<ByteStream> open_input(const std::string& path) {
  return std::make_unique<FileStream>(path);
}

std::size_t CsvReader::newline() const {
  // Searches only the bytes not yet taken, but the result is an index into the whole buffer, so it
  // holds only until fill() moves them.
  const void* found = std::memchr(buffer_.data() + start_, '\n', end_ - start_);
  return found == nullptr ? kNone : static_cast<const char*>(found) - buffer_.data();
}

// Moves the unread bytes to the front and reads once behind them; false means the source has
// ended. next() calls it with at most kLongestLine + 1 unread bytes, so there is always room: a
// read of size 0 would return 0 and look like the end.
bool CsvReader::fill() {
  // Large pieces, so that a file takes few reads; a pipe gives what it has.
  constexpr std::size_t kPiece = 256 * 1024;
  if (ended_) return false;
  if (buffer_.empty()) buffer_.resize(kLongestLine + 2 + kPiece);
  std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
  end_ -= start_;
  start_ = 0;
  const std::size_t got = in_.read(buffer_.data() + end_, buffer_.size() - end_);
  end_ += got;
  ended_ = got == 0;
  return got > 0;
}

bool CsvReader::line_waiting() const {
  // While the rest of an overlong line is being skipped, its LF may still have to arrive, so the
  // answer is no. The length test is the one next() uses to give up on a line.
  return !skipping_ &&
         (!in_.waits() || ended_ || end_ - start_ > kLongestLine + 1 || newline() != kNone);
}

bool CsvReader::next(CsvLine& line) {
  line.number = 0;
  line.text.clear();
  line.error.clear();
  line.too_long = false;
  if (number_ == 0 && !skipping_) {
    // A pipe may deliver the three bytes of the mark in pieces, so reading goes on until they are
    // there or the input ends.
    while (end_ < 3 && fill()) {
    }
    if (end_ >= 3 && std::memcmp(buffer_.data(), kByteOrderMark, 3) == 0) start_ = 3;
  }
  while (skipping_) {
    const std::size_t end = newline();
    if (end != kNone) {
      start_ = end + 1;
      skipping_ = false;
    } else {
      // No LF in the buffer: all of it belongs to the overlong line and is dropped, so skipping
      // needs no more memory however long the line is.
      start_ = end_;
      if (!fill()) return false;
    }
  }
  std::size_t end;
  while ((end = newline()) == kNone) {
    // One byte beyond the limit may be the CR of a CRLF.
    if (end_ - start_ > kLongestLine + 1) {
      line.number = ++number_;
      line.text.assign(buffer_.data() + start_, kLongestLine);
      line.error = "longer than " + std::to_string(kLongestLine) + " bytes";
      line.too_long = true;
      line.fields.clear();
      start_ = end_;
      skipping_ = true;
      return true;
    }
    if (!fill()) break;
  }
  // The input ended with nothing left over. Bytes left without a final LF are still returned as a
  // last line.
  if (end == kNone && start_ == end_) {
    line.fields.clear();
    return false;
  }
  line.number = ++number_;
  const std::size_t stop = end == kNone ? end_ : end;
  line.text.assign(buffer_.data() + start_, stop - start_);
  start_ = end == kNone ? end_ : end + 1;
  if (!line.text.empty() && line.text.back() == '\r') line.text.pop_back();
  // Catches a line whose LF was found but which is over the limit once any CR is off, such as
  // 65537 other bytes and an LF. Its LF is already taken, so skipping_ stays false.
  if (line.text.size() > kLongestLine) {
    line.text.resize(kLongestLine);
    line.error = "longer than " + std::to_string(kLongestLine) + " bytes";
    line.too_long = true;
    line.fields.clear();
  } else if (const auto byte = control_character_in(line.text)) {
    line.error = "a control character (byte " + std::to_string(*byte) + ")";
    line.fields.clear();
  } else {
    split_fields(line.text, line.fields, line.error, delimiter_);
  }
  return true;
}

std::string delimiter_hint(const CsvLine& header, const CsvFormat& format) {
  // A header with an error other than its length goes on, since the wrong delimiter can cause one:
  // "a";"b" read with commas has text after a quoted field.
  if (header.too_long || (header.error.empty() && header.fields.size() != 1)) return "";
  const char delimiter = format.separator();
  for (const char other : kDelimiters) {
    if (other == delimiter) continue;
    // Fresh for each candidate, because split_fields() does not clear it on success.
    std::string error;
    if (split_fields(header.text, error, other).size() < 2 || !error.empty()) continue;
    std::string hint = "; the header holds ";
    if (other == '\t') return hint + "tabs: see --delimiter tab";
    hint += std::string("'") + other + "': see --delimiter";
    if (other == ';' && !format.decimal_comma) {
      hint += " (or --decimal-comma, for ';' and decimal commas)";
    } else if (other == ',' && format.decimal_comma) {
      hint += ", and a file separated by commas has no decimal commas";
    }
    return hint;
  }
  return "";
}

std::optional<host::ExtendedBytes> value_of(const std::string& field, bool decimal_comma,
                                            bool* out_of_range) {
  // Blanks around a value are left out, inside quotes too (" 10 ").
  const std::size_t first = field.find_first_not_of(" \t");
  std::string text = first == std::string::npos
                         ? ""
                         : field.substr(first, field.find_last_not_of(" \t") - first + 1);
  if (!decimal_comma) return host::parse_extended(text, out_of_range);
  // The return below comes before parse_extended(), so the flag is set here to keep the caller
  // from reading an old value.
  if (out_of_range != nullptr) *out_of_range = false;
  // A point as well would be a thousands separator, or a mistake: neither
  // is read as a number.
  if (text.find('.') != std::string::npos) return std::nullopt;
  std::replace(text.begin(), text.end(), ',', '.');
  return host::parse_extended(text, out_of_range);
}

bool has_decimal_comma(const std::string& field) {
  // Exactly one comma: "200,5" qualifies, "1,234,567" does not.
  return std::count(field.begin(), field.end(), ',') == 1 && value_of(field, true).has_value();
}

std::string with_decimal_comma(std::string text) {
  std::replace(text.begin(), text.end(), '.', ',');
  return text;
}

bool holds_units(const std::vector<std::string>& fields) {
  bool text = false;
  for (const std::string& field : fields) {
    // One number in either notation is enough to make the line data: "s;EUR;%" holds units,
    // "s;200,5" does not. A line of empty fields alone holds none either.
    if (value_of(field, false) || has_decimal_comma(field)) return false;
    text = text || !field.empty();
  }
  return text;
}

std::optional<PinMapping> pin_mapping_from(const std::string& text) {
  // Splits at the first '=', so a column name may contain one: "E0=a=b" maps E0 to "a=b".
  const std::size_t equals = text.find('=');
  if (equals == 0 || equals == std::string::npos || equals + 1 == text.size()) return std::nullopt;
  return PinMapping{text.substr(0, equals), text.substr(equals + 1)};
}

std::string mapping_error(const std::vector<PinMapping>& mappings,
                          const std::vector<std::string>& pins) {
  for (std::size_t k = 0; k < mappings.size(); ++k) {
    const std::string& pin = mappings[k].pin;
    if (std::find(pins.begin(), pins.end(), pin) == pins.end()) {
      std::string names;
      for (const std::string& name : pins) names += (names.empty() ? "" : ", ") + name;
      return "--pin " + pin + "=" + mappings[k].column + ": the block has no input pin " + pin +
             (pins.empty() ? "; it has no inputs" : "; its inputs are " + names);
    }
    // Looks only at earlier mappings, so a pair is found once and its columns are named in the
    // order given. Two pins may share one column.
    for (std::size_t j = 0; j < k; ++j) {
      if (mappings[j].pin == pin) {
        return "--pin maps " + pin + " twice, to \"" + mappings[j].column + "\" and \"" +
               mappings[k].column + "\"";
      }
    }
  }
  return "";
}

std::optional<std::vector<std::size_t>> pin_columns(const std::vector<std::string>& header,
                                                    const std::vector<std::string>& pins,
                                                    std::string& error,
                                                    const std::vector<PinMapping>& mappings) {
  std::map<std::string, std::size_t> column;
  for (std::size_t k = 0; k < header.size(); ++k) {
    // Refuses any repeated name, even one that no pin uses. Unnamed columns are passed over and
    // cannot be found by a pin.
    if (!header[k].empty() && !column.emplace(header[k], k).second) {
      error = "the column \"" + header[k] + "\" is named twice";
      return std::nullopt;
    }
  }
  // Follows the order of `pins`, not of the header: for the header t,E1,E0 and the pins E0,E1 it
  // is {2, 1}.
  std::vector<std::size_t> columns;
  std::vector<std::string> missing;
  std::vector<const PinMapping*> mapped_missing;
  for (const std::string& pin : pins) {
    const auto mapping = std::find_if(mappings.begin(), mappings.end(),
                                      [&pin](const PinMapping& m) { return m.pin == pin; });
    // A mapping replaces the pin's own name: with E0=price, a column called E0 is not used even if
    // price is missing.
    const std::string& name = mapping == mappings.end() ? pin : mapping->column;
    const auto found = column.find(name);
    if (found != column.end()) {
      columns.push_back(found->second);
    } else if (mapping == mappings.end()) {
      missing.push_back(pin);
    } else {
      // Points into `mappings`, which outlives this call's use of it.
      mapped_missing.push_back(&*mapping);
    }
  }
  if (missing.empty() && mapped_missing.empty()) return columns;
  const auto listed = [](const std::vector<std::string>& names) {
    std::string list;
    for (const std::string& name : names) list += (list.empty() ? "" : ", ") + name;
    return list;
  };
  error.clear();
  for (const PinMapping* mapping : mapped_missing) {
    error += (error.empty() ? "" : "; ") + std::string("no column \"") + mapping->column +
             "\", which --pin " + mapping->pin + "=" + mapping->column + " names";
  }
  if (!missing.empty()) {
    error += (error.empty() ? "" : "; ") + std::string("no column for the input pin(s) ") +
             listed(missing) + ": the header names each input pin (" + listed(pins) +
             "), or --pin " + missing[0] + "=COLUMN names the column that feeds one";
  }
  // A column that differs from a missing pin in case alone is likely meant.
  for (const std::string& name : header) {
    for (const std::string& pin : missing) {
      // Only adds a hint to the error; a column that differs in case is never accepted in place of
      // the pin's. The first such pair ends the search.
      if (host::ascii_lower(name) == host::ascii_lower(pin)) {
        error += "; the column \"" + name + "\" differs from " + pin +
                 " in case, and names must match as the pins spell them";
        return std::nullopt;
      }
    }
  }
  return std::nullopt;
}

}  // namespace cli
