// What blockhost and its worker say to each other, defined once: the
// worker's command line, each request and reply as a type, how each is
// written and read, and the session that waits for replies and tells how a
// worker ended. Both sides use these types, so a message one side forgot is
// a compile error rather than a line the other side skips.
//
// Requests (host to worker): a Batch of evaluations at a time; the worker
// answers with Results for the rows sent, in order, in one piece or more,
// or a row at a time where the batch asks for that.
// Replies (worker to host): Calling before it loads or calls anything
// outside the fault capture; Refused when the library cannot be used;
// PinList once it has the pins; for check, Starting and Finished for each
// check and Done at the end; and Crash just before a crash ends it. What
// only the other side reads (values, a row's status) goes as the bytes it
// is, in a block; the rest as text.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "checker.h"
#include "extended.h"
#include "worker.h"

namespace cli::protocol {

// The worker's command lines.
struct CalcCommand {
  std::string path;
  std::uint16_t control = 0;  // the setting of requests that name none
};
using CheckCommand = check::CheckPlan;
using Command = std::variant<CalcCommand, CheckCommand>;
std::vector<std::string> arguments_of(const Command& command);
std::optional<Command> command_from(const std::vector<std::string>& arguments);

// One evaluation: the commands' request of a row.
struct Evaluate {
  std::uint16_t control = 0;
  std::vector<host::ExtendedBytes> inputs;
};

// Rows to evaluate, each its control word and its inputs' bytes, laid out
// as host::evaluate_batch takes them, and how the worker is to answer them.
struct Batch {
  enum class Answer : std::uint8_t {
    // Results of many rows in a piece, held a moment while more come.
    together,
    // Each row's results in a piece of their own, written to the channel
    // before the next row is called: when the worker ends in a call, the
    // row without results is the one it ended in.
    row_by_row,
  };
  Answer answer = Answer::together;
  std::size_t inputs = 0;  // values in a row
  std::size_t rows = 0;
  std::string bytes;
  void add(std::uint16_t control, const host::ExtendedBytes* values);
  void clear() {
    rows = 0;
    bytes.clear();
  }
};
std::string encode(const Batch& request);
// The same for rows kept elsewhere, their bytes laid out as a Batch's.
std::string encode(Batch::Answer answer, std::size_t inputs, std::size_t rows,
                   std::string_view bytes);
// False (or nothing) when the message is no batch, or not a whole one;
// into `batch`, its room used again.
bool decode_request(const std::string& message, Batch& batch);
std::optional<Batch> decode_request(const std::string& message);

struct Calling {
  std::string what;  // "loading", or the export about to be called
};
struct Refused {
  std::string reason;
};
struct PinList {
  std::vector<std::string> inputs, outputs;
};
// What came of one Evaluate: the outputs, or what was raised inside
// Calculate. The commands also give it a lost call's fate, in `fault`.
struct Outcome {
  std::vector<host::ExtendedBytes> outputs;
  std::string fault;  // empty when the call returned
  bool x87 = false;   // an x87 exception the caller unmasked, not a fault of the library
};
// The outcomes of the next rows sent and not yet answered, in order.
struct Results {
  enum class Status : std::uint8_t { returned, x87, fault };
  std::size_t outputs = 0;                  // values of a row that returned
  std::vector<Status> status;               // a row's
  std::vector<host::ExtendedBytes> values;  // of each row that returned, in order
  std::vector<std::string> faults;          // what each other row raised, in order
  std::size_t rows() const { return status.size(); }
  void clear() {
    status.clear();
    values.clear();
    faults.clear();
  }
};
struct Starting {
  std::string check;
};
struct Finished {
  check::CheckResult result;
};
struct Done {};
struct Crash {
  std::string code, address;  // hexadecimal, as the system gave them
};
using Reply = std::variant<Calling, Refused, PinList, Results, Starting, Finished, Done, Crash>;
std::string encode(const Reply& reply);
std::string encode(const Results& results);
// The same into `message`, whose room is used again.
void encode(const Results& results, std::string& message);
// Nothing when the message is no reply of the protocol, or not a whole one.
std::optional<Reply> decode_reply(const std::string& message);

// The host's side of one worker: replies read against a deadline, the last
// crash kept to say how the worker ended, and what it printed.
class Session {
 public:
  explicit Session(const Command& command);

  // `closed`: the channel closed while the worker went on: the library
  // closed or replaced its descriptors (handles).
  enum class Status { reply, garbled, ended, closed, timed_out };
  struct Next {
    Status status = Status::ended;
    Reply reply;
    std::string line;  // with garbled: the message that came instead of a reply
  };
  Next next(std::chrono::steady_clock::time_point deadline);
  void send(const std::string& lines) { worker_->send(lines); }
  // Ends the worker and what it started, and says how it ended, in words
  // that follow "it": "was killed by signal 11 (...)", "exited with status
  // 0", "raised exception 0x... at 0x...".
  std::string end();
  // Why the worker gave no reply (`next` is not one), in one line, with the
  // worker ended: "the library ended the worker process in Calculate: it
  // ...". `doing` names the call awaited, or is empty where the caller says
  // that itself; `limit` is the time it had.
  std::string lost(const Next& next, const std::string& doing, std::chrono::seconds limit);
  host::CapturedOutput captured() { return worker_->captured(); }
  unsigned outlived() const { return worker_->outlived(); }

 private:
  std::unique_ptr<host::Worker> worker_;
  std::optional<Crash> crash_;
};

std::chrono::steady_clock::time_point deadline_after(std::chrono::seconds limit);

// How long the worker holds the results of calls that returned before it
// sends them, counted from the first of them: a piece of results comes at
// most this much later than the call it ends with returned.
constexpr std::chrono::milliseconds kLongestHeld{20};

// Time for a worker to start before the limit of its first call begins:
// it runs none of the library's code before it says what it calls first,
// and a loaded machine (or Wine's first start) can take seconds for it.
constexpr std::chrono::seconds kStartingTime{30};

}  // namespace cli::protocol

namespace cli {

// The worker's side of every command: run when blockhost is started as a
// worker by another blockhost.
int run_worker(std::vector<std::string> arguments);

}  // namespace cli
