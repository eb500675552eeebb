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
  // waiting, and receive() gives their outcomes in the order sent, each
  // within the time limit (sending what is still held back first).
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
  // After receive() threw, the worker gone with the replies it held: a new
  // worker, each of `unanswered` sent to it alone until one of them ends it
  // too (its outcome is what happened, and `ended` is set). The outcomes
  // found come back in order; the requests after the last of them are sent
  // on to another new worker, for receive() as usual.
  struct Resent {
    std::vector<protocol::Outcome> outcomes;
    bool ended = false;
    bool hung = false;  // and it did so by not returning
  };
  Resent resend_alone(const std::vector<protocol::Evaluate>& unanswered);

 private:
  void start();
  void restart();
  void tell_captured();
  protocol::Reply next(const std::string& doing, std::chrono::milliseconds limit);
  void next_results();

  std::string path_;
  std::chrono::seconds timeout_;
  std::uint16_t control_;
  std::unique_ptr<protocol::Session> session_;
  protocol::PinList pins_;
  protocol::Batch unsent_;
  std::size_t unanswered_ = 0;  // rows sent whose results have not come
  protocol::Results results_;   // the last that came, from `taken_` on not yet received
  std::size_t taken_ = 0, values_taken_ = 0, faults_taken_ = 0;
};

}  // namespace cli
