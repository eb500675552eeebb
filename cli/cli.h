// What every one of blockhost's commands shares: exit statuses, command-line
// errors, checked output, how values and settings print, and the session
// with a worker that holds the library (session.h).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "extended.h"
#include "session.h"

namespace cli {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;          // the library or the data is at fault
constexpr int kExitUsage = 2;           // the command line is
constexpr int kExitException = 3;       // an unmasked x87 exception raised inside Calculate
constexpr int kDefaultTimeout = 60;     // seconds
constexpr int kLongestTimeout = 86400;  // a day: a longer limit is no limit

// Standard output as written so far, flushed: throws OutputClosed when its
// reader has gone (a pipe whose other end closed), and std::runtime_error
// "cannot write the output: REASON" when a write failed (a full disk).
struct OutputClosed {};
void check_output();
// `text` written to standard output, then checked as above: what was
// printed before it first, then the whole of it in one write wherever the
// system takes one (on Windows, with its line ends as the C runtime writes
// them, which it would otherwise write a kilobyte at a time).
void write_output(const std::string& text);

// A command line that cannot be carried out: reported with the usage.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
[[noreturn]] inline void usage_error(const std::string& message) { throw UsageError(message); }

// A value as calc prints it: 21 significant digits, which read back to the
// same bytes.
std::string format_value(const host::ExtendedBytes& value);
// The same, appended to `text`.
void append_value(std::string& text, const host::ExtendedBytes& value);
// What a control word sets, in words: "64-bit precision, rounding up,
// overflow unmasked".
std::string setting_text(std::uint16_t control);
// A control word as the command line and the records write it: "0x037F".
std::string control_text(std::uint16_t control);

// What can be told of a library's inputs to whoever names the columns that
// feed them: what each is, where the definition of the block the library is
// named after says so, and in words, "for percentof, E0 is the value and E1
// the percentage"; of a library of no known block, what it says of itself.
struct InputRoles {
  std::vector<std::string> roles;  // one for each input, or none
  std::string text;
};
InputRoles input_roles(const std::string& library, const std::vector<std::string>& inputs);

}  // namespace cli
