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
      const int error = errno;
      if (fd_ >= 0) close_file();
      std::error_code ignored;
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
  if (text.size() == 1 &&
      std::find(std::begin(kDelimiters), std::end(kDelimiters), text[0]) != std::end(kDelimiters)) {
    return text[0];
  }
  return std::nullopt;
}

void split_fields(const std::string& line, std::vector<std::string>& fields, std::string& error,
                  char delimiter) {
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
  const void* found = std::memchr(buffer_.data() + start_, '\n', end_ - start_);
  return found == nullptr ? kNone : static_cast<const char*>(found) - buffer_.data();
}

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
  return !skipping_ &&
         (!in_.waits() || ended_ || end_ - start_ > kLongestLine + 1 || newline() != kNone);
}

bool CsvReader::next(CsvLine& line) {
  line.number = 0;
  line.text.clear();
  line.error.clear();
  line.too_long = false;
  if (number_ == 0 && !skipping_) {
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
  if (end == kNone && start_ == end_) {
    line.fields.clear();
    return false;
  }
  line.number = ++number_;
  const std::size_t stop = end == kNone ? end_ : end;
  line.text.assign(buffer_.data() + start_, stop - start_);
  start_ = end == kNone ? end_ : end + 1;
  if (!line.text.empty() && line.text.back() == '\r') line.text.pop_back();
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

std::string delimiter_hint(const std::vector<std::string>& header, char delimiter) {
  if (header.size() != 1) return "";
  for (const char other : kDelimiters) {
    if (other != delimiter && header[0].find(other) != std::string::npos) {
      return std::string("; the header holds ") +
             (other == '\t' ? "tabs: see --delimiter tab"
                            : std::string("'") + other + "': see --delimiter");
    }
  }
  return "";
}

std::optional<std::vector<std::size_t>> pin_columns(const std::vector<std::string>& header,
                                                    const std::vector<std::string>& pins,
                                                    std::string& error) {
  std::map<std::string, std::size_t> column;
  for (std::size_t k = 0; k < header.size(); ++k) {
    if (!header[k].empty() && !column.emplace(header[k], k).second) {
      error = "the column \"" + header[k] + "\" is named twice";
      return std::nullopt;
    }
  }
  std::vector<std::size_t> columns;
  std::vector<std::string> missing;
  for (const std::string& pin : pins) {
    const auto found = column.find(pin);
    if (found == column.end()) {
      missing.push_back(pin);
    } else {
      columns.push_back(found->second);
    }
  }
  if (!missing.empty()) {
    const auto listed = [](const std::vector<std::string>& names) {
      std::string list;
      for (const std::string& name : names) list += (list.empty() ? "" : ", ") + name;
      return list;
    };
    error = "no column for the input pin(s) " + listed(missing) +
            ": the header names each input pin (" + listed(pins) + ")";
    // A column that differs from a missing pin in case alone is likely meant.
    for (const std::string& name : header) {
      for (const std::string& pin : missing) {
        if (host::ascii_lower(name) == host::ascii_lower(pin)) {
          error += "; the column \"" + name + "\" differs from " + pin +
                   " in case, and names must match as the pins spell them";
          return std::nullopt;
        }
      }
    }
    return std::nullopt;
  }
  return columns;
}

}  // namespace cli
