// What blockhost's commands share: exit statuses, command-line errors, pins,
// how values print, and the session with a worker that holds the library.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "extended.h"
#include "worker_protocol.h"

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
// `text` written to standard output, then checked as above.
void write_output(const std::string& text);

// A command line that cannot be carried out: reported with the usage.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
[[noreturn]] inline void usage_error(const std::string& message) { throw UsageError(message); }

struct Pins {
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;
};

// A value as calc prints it: 21 significant digits, which read back to the
// same bytes.
std::string format_value(const host::ExtendedBytes& value);

// Values as --plot draws them: `count` of them, each as a long double, or
// none at all where there are not `count` (a row refused, a call that
// faulted). And a field as the axis a plot is drawn over: a finite number,
// or none.
std::vector<std::optional<long double>> plotted(const std::vector<host::ExtendedBytes>& values,
                                                std::size_t count);
std::optional<long double> plotted_x(const std::string& field);

// Why a value given as `text` is none, saying what 0x is followed by.
std::string not_a_number(const std::string& text);
// `text` without the spaces and tabs around it, as a value is read on the
// command line and in a CSV field.
std::string without_blanks(const std::string& text);

// What a control word sets, in words: "64-bit precision, rounding up,
// overflow unmasked".
std::string setting_text(std::uint16_t control);
// A control word as the command line and the records write it: "0x037F".
std::string control_text(std::uint16_t control);

// Text of no known encoding made fit for a JSON string: each byte from 0x80
// up stands for the code point of the same number.
std::string json_text(const std::string& bytes);

// A library loaded in a worker process with its pins read: what calc and
// info evaluate and show. Every failure of the library (it cannot be
// loaded or bound, an export faults, the worker dies or hangs) throws
// LibraryError with one line that says what happened.
struct LibraryError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// A call that did not return within the time limit.
struct LibraryHung : LibraryError {
  using LibraryError::LibraryError;
};

// One evaluation asked of a library, and what came of it: the outputs, or
// what was raised inside Calculate.
struct Request {
  std::uint16_t control = 0;
  std::vector<host::ExtendedBytes> inputs;
};
struct Outcome {
  std::vector<host::ExtendedBytes> outputs;
  std::string fault;  // empty when the call returned
  bool x87 = false;   // the fault is an x87 exception the caller unmasked
};

class LibrarySession {
 public:
  LibrarySession(const std::string& path, std::uint16_t control, std::chrono::seconds timeout);
  ~LibrarySession();

  const Pins& pins() const { return pins_; }

  // The outputs; or nothing, with `fault` saying what was raised inside
  // Calculate and `status` kExitException for an x87 exception the caller
  // unmasked, kExitFailed for any other fault (the library's).
  std::optional<std::vector<host::ExtendedBytes>> evaluate(
      const std::vector<host::ExtendedBytes>& inputs, std::string& fault, int& status);
  // Many evaluations, each under its own control word; each call has the
  // session's time limit of its own.
  std::vector<Outcome> evaluate_all(const std::vector<Request>& requests);
  // The same as a stream: requests go to the worker in pieces without
  // waiting, and receive() gives their outcomes in the order sent, each
  // within the time limit (sending what is still held back first).
  void send(const Request& request) { send(request.control, request.inputs); }
  void send(std::uint16_t control, const std::vector<host::ExtendedBytes>& inputs);
  void flush();
  Outcome receive();
  // After receive() threw, the worker gone with the replies it held: a new
  // worker, each of `unanswered` sent to it alone until one of them ends it
  // too (its outcome is what happened, and `ended` is set). The outcomes
  // found come back in order; the requests after the last of them are sent
  // on to another new worker, for receive() as usual.
  struct Resent {
    std::vector<Outcome> outcomes;
    bool ended = false;
    bool hung = false;  // and it did so by not returning
  };
  Resent resend_alone(const std::vector<Request>& unanswered);

 private:
  void start();
  void restart();
  void tell_captured();
  protocol::Reply next(const std::string& doing, std::chrono::seconds limit);
  Outcome outcome_of(protocol::Reply reply) const;

  std::string path_;
  std::chrono::seconds timeout_;
  std::uint16_t control_;
  std::unique_ptr<protocol::Session> session_;
  std::string unsent_;
  Pins pins_;
};

// Bytes of no known content as one quoted line: printable ASCII as it is,
// the rest escaped, and at most `longest` of them.
std::string printable_bytes(const std::string& bytes, std::size_t longest);
// Text a library supplied (a pin name, an export, a version string) made
// safe to print: printable ASCII and UTF-8 as they are, a control byte or
// a byte of no character escaped ("\n", "\x1B"). Text already escaped by
// printable_bytes reads the same.
std::string escaped(const std::string& text);
// "wrote 5 byte(s) to its standard output or error: "done\n""
std::string captured_text(const host::CapturedOutput& captured);

// The commands.
int info(const std::string& path, std::chrono::seconds timeout, bool json);

// The x87 settings a calc asks for, as given on the command line.
struct Settings {
  std::string precision, rounding, unmask, control_word;
};
std::uint16_t control_word_from(const Settings& settings);

struct CalcRequest {
  std::string library;
  std::vector<std::string> values;
  std::optional<std::string> csv;   // a file, or "-" for standard input
  bool bytes = false;               // with csv: each value's stored bytes too, and the setting
  bool json = false;                // one evaluation, for machines
  char delimiter = ',';             // with csv: between fields, in and out
  std::optional<std::string> plot;  // with csv: a picture of the run, an SVG file
  std::uint16_t control = 0;
  std::chrono::seconds timeout{kDefaultTimeout};
};
int calc(const CalcRequest& request);

struct CheckRequest {
  std::string library;
  std::string block;                  // a known block named on the command line, or empty
  std::optional<std::uint64_t> seed;  // of the random decimals; a new one when none is given
  bool json = false;
  std::chrono::seconds timeout{kDefaultTimeout};
};
int check(const CheckRequest& request);

// The text that starts the last line of a record, in its "error" column:
// "end of record: 6 row(s)". compare requires it, so that a record cut
// short is never taken for a whole one.
inline constexpr char kRecordEnd[] = "end of record: ";

struct CompareRequest {
  std::string library;
  std::string other;                  // a second library, or results recorded by calc --csv --bytes
  char delimiter = ',';               // between the recorded file's fields
  std::optional<std::string> plot;    // a picture of the comparison, an SVG file
  std::optional<std::uint64_t> seed;  // of the random decimals of two libraries' comparison
  bool json = false;
  std::chrono::seconds timeout{kDefaultTimeout};
};
int compare(const CompareRequest& request);

// The worker's side of every command: run when blockhost is started as a
// worker by another blockhost.
int run_worker(std::vector<std::string> arguments);

}  // namespace cli
