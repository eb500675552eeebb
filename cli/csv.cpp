#include "csv.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <stdexcept>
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
      return;
    }
#if defined(_WIN32)
    fd_ = _open(path.c_str(), _O_RDONLY | _O_BINARY);
#else
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
#endif
    if (fd_ < 0) throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
    struct stat status {};
    if (fstat(fd_, &status) == 0 && S_ISDIR(status.st_mode)) {
      close_file();
      throw std::runtime_error(path + " is a directory, not a CSV file");
    }
  }
  ~FileStream() override {
    if (path_ != "-") close_file();
  }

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

std::vector<std::string> split_fields(const std::string& line, std::string& error, char delimiter) {
  const auto blank = [delimiter](char c) { return c == ' ' || (c == '\t' && delimiter != '\t'); };
  std::vector<std::string> fields;
  std::size_t i = 0;
  while (true) {
    while (i < line.size() && blank(line[i])) ++i;
    std::string field;
    if (i < line.size() && line[i] == '"') {
      // Quoted: delimiters inside belong to the field, "" stands for a quote.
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
      if (i < line.size() && line[i] != delimiter) {
        error = "text after a quoted field";
        return {};
      }
    } else {
      const std::size_t start = i;
      while (i < line.size() && line[i] != delimiter) ++i;
      std::size_t end = i;
      while (end > start && blank(line[end - 1])) --end;
      field.assign(line, start, end - start);
    }
    fields.push_back(std::move(field));
    if (i == line.size()) return fields;
    ++i;  // the delimiter
  }
}

std::unique_ptr<ByteStream> open_input(const std::string& path) {
  return std::make_unique<FileStream>(path);
}

bool CsvReader::fill() {
  // Large pieces, so that a file takes few reads; a pipe gives what it has.
  constexpr std::size_t kPiece = 1 << 20;
  if (ended_) return false;
  buffer_.erase(0, start_);
  start_ = 0;
  const std::size_t kept = buffer_.size();
  buffer_.resize(kept + kPiece);
  const std::size_t got = in_.read(buffer_.data() + kept, kPiece);
  buffer_.resize(kept + got);
  ended_ = got == 0;
  return got > 0;
}

bool CsvReader::line_waiting() const {
  return !skipping_ && (ended_ || buffer_.size() - start_ > kLongestLine + 1 ||
                        buffer_.find('\n', start_) != std::string::npos);
}

bool CsvReader::next(CsvLine& line) {
  line.number = 0;
  line.text.clear();
  line.fields.clear();
  line.error.clear();
  line.too_long = false;
  if (number_ == 0 && !skipping_) {
    while (buffer_.size() < 3 && fill()) {
    }
    if (buffer_.compare(0, 3, kByteOrderMark) == 0) start_ = 3;
  }
  while (skipping_) {
    const std::size_t end = buffer_.find('\n', start_);
    if (end != std::string::npos) {
      start_ = end + 1;
      skipping_ = false;
    } else {
      start_ = buffer_.size();
      if (!fill()) return false;
    }
  }
  std::size_t end;
  while ((end = buffer_.find('\n', start_)) == std::string::npos) {
    // One byte beyond the limit may be the CR of a CRLF.
    if (buffer_.size() - start_ > kLongestLine + 1) {
      line.number = ++number_;
      line.text.assign(buffer_, start_, kLongestLine);
      line.error = "longer than " + std::to_string(kLongestLine) + " bytes";
      line.too_long = true;
      start_ = buffer_.size();
      skipping_ = true;
      return true;
    }
    if (!fill()) break;
  }
  if (end == std::string::npos && start_ == buffer_.size()) return false;
  line.number = ++number_;
  const std::size_t stop = end == std::string::npos ? buffer_.size() : end;
  line.text.assign(buffer_, start_, stop - start_);
  start_ = end == std::string::npos ? buffer_.size() : end + 1;
  if (!line.text.empty() && line.text.back() == '\r') line.text.pop_back();
  if (line.text.size() > kLongestLine) {
    line.text.resize(kLongestLine);
    line.error = "longer than " + std::to_string(kLongestLine) + " bytes";
    line.too_long = true;
  } else if (const auto byte = control_character_in(line.text)) {
    line.error = "a control character (byte " + std::to_string(*byte) + ")";
  } else {
    line.fields = split_fields(line.text, line.error, delimiter_);
  }
  return true;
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
  std::string missing;
  for (const std::string& pin : pins) {
    const auto found = column.find(pin);
    if (found == column.end()) {
      missing += (missing.empty() ? "" : ", ") + pin;
    } else {
      columns.push_back(found->second);
    }
  }
  if (!missing.empty()) {
    std::string all;
    for (const std::string& pin : pins) all += (all.empty() ? "" : ", ") + pin;
    error = "no column for the input pin(s) " + missing + ": the header names each input pin (" +
            all + ")";
    return std::nullopt;
  }
  return columns;
}

}  // namespace cli
