// A library loaded in a worker process with its pins read: what calc, info
// and compare evaluate and show, through the worker's protocol.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "extended.h"
#include "worker_protocol.h"

namespace cli {

// Every failure of the library (it cannot be loaded or bound, an export
// faults, the worker dies or hangs) throws LibraryError with one line that
// says what happened.
struct LibraryError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// A call that did not return within the time limit.
struct LibraryHung : LibraryError {
  using LibraryError::LibraryError;
};

class LibrarySession {
 public:
  LibrarySession(const std::string& path, std::uint16_t control, std::chrono::seconds timeout);
  ~LibrarySession();

  const protocol::PinList& pins() const { return pins_; }

  // The outputs; or nothing, with `fault` saying what was raised inside
  // Calculate and `status` kExitException for an x87 exception the caller
  // unmasked, kExitFailed for any other fault (the library's).
  std::optional<std::vector<host::ExtendedBytes>> evaluate(
      const std::vector<host::ExtendedBytes>& inputs, std::string& fault, int& status);
  // Many evaluations, each under its own control word; each call has the
  // session's time limit of its own.
  std::vector<protocol::Outcome> evaluate_all(const std::vector<protocol::Evaluate>& requests);
  // The same as a stream: requests go to the worker in batches without
  // waiting, a bounded number ahead of the results received, and
  // receive() gives their outcomes in the order sent, each within the time
  // limit (sending what is still held back first).
  void send(const protocol::Evaluate& request) { send(request.control, request.inputs.data()); }
  // A value for each input pin.
  void send(std::uint16_t control, const host::ExtendedBytes* inputs);
  void flush();
  // Into `outcome`, whose room is used again.
  void receive(protocol::Outcome& outcome);
  protocol::Outcome receive() {
    protocol::Outcome outcome;
    receive(outcome);
    return outcome;
  }
  // After receive() threw, the worker gone with the replies it held: the
  // row that ended it found among the rows sent and not answered. Where
  // the worker was answering a row at a time, it is the row it gave no
  // results for; otherwise those rows go to a new worker that answers
  // them a row at a time until one of them ends it too. Its outcome is
  // what happened, and `ended` is set; a row that hung is called once
  // more that way, alone in a new worker, to tell it from the calls sent
  // with it. The outcomes found come back in order; the rows after the
  // last of them go on to another new worker, for receive() as usual,
  // answered a row at a time for a while: a library that ends its worker
  // once often does so again soon.
  struct Resent {
    std::vector<protocol::Outcome> outcomes;
    bool ended = false;
    bool hung = false;  // and it did so by not returning
  };
  Resent resend_alone();

 private:
  void start();
  void restart();
  void tell_captured();
  protocol::Reply next(const std::string& doing, std::chrono::milliseconds limit);
  void next_results();
  void transmit();
  void drop_first_row();

  std::string path_;
  std::chrono::seconds timeout_;
  std::uint16_t control_;
  std::unique_ptr<protocol::Session> session_;
  protocol::PinList pins_;
  std::size_t inputs_ = 0;     // values in a row sent: the first worker's input pins
  std::size_t row_bytes_ = 0;  // of a row sent: its control word and its inputs
  // Every row sent and not yet answered, in order, as a batch holds them
  // (from `pending_from_` on): what a new worker is given when one is lost.
  std::string pending_;
  std::size_t pending_from_ = 0;
  std::size_t pending_rows_ = 0;
  std::size_t transmitted_ = 0;     // of those, the first, sent to this worker
  std::size_t answered_alone_ = 0;  // of those, the first, that it answers a row at a time
  std::size_t row_by_row_ = 0;      // of the rows sent to it next, how many it answers so
  protocol::Results results_;       // the last that came, from `taken_` on not yet received
  std::size_t taken_ = 0, values_taken_ = 0, faults_taken_ = 0;
  // How the last worker lost was lost, for resend_alone().
  struct Loss {
    std::string what;
    bool hung = false;
    bool answering_alone = false;  // the row awaited was to be answered a row at a time
  } lost_;
};

}  // namespace cli
