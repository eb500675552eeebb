// The host's side of a worker that holds a library for calc, info and
// compare: requests sent in pieces, replies read against the time limit,
// and a lost worker restarted.
#include "session.h"

#include <cstdio>

#include "cli.h"
#include "printable.h"

namespace cli {

using protocol::Reply;

LibrarySession::LibrarySession(const std::string& path, std::uint16_t control,
                               std::chrono::seconds timeout)
    : path_(path), timeout_(timeout), control_(control) {
  start();
}

void LibrarySession::start() {
  session_ = std::make_unique<protocol::Session>(protocol::CalcCommand{path_, control_});
  unsent_.clear();
  unanswered_ = 0;
  results_.clear();
  taken_ = values_taken_ = faults_taken_ = 0;
  std::string doing = "loading";
  for (auto limit = protocol::kStartingTime + timeout_;; limit = timeout_) {
    Reply reply = next(doing, limit);
    if (const auto* calling = std::get_if<protocol::Calling>(&reply)) {
      doing = calling->what;
    } else if (const auto* refused = std::get_if<protocol::Refused>(&reply)) {
      throw LibraryError(refused->reason);
    } else if (auto* pins = std::get_if<protocol::PinList>(&reply)) {
      pins_ = std::move(*pins);
      unsent_.inputs = pins_.inputs.size();
      return;
    } else {
      throw LibraryError("the worker said what it should not in " + doing);
    }
  }
}

// Told once the session is over, whatever the command made of it: what the
// library printed never mixes with the command's own output.
LibrarySession::~LibrarySession() { tell_captured(); }

void LibrarySession::tell_captured() {
  session_->end();
  const host::CapturedOutput output = session_->captured();
  if (output.total > 0)
    std::fprintf(stderr, "blockhost: the library %s\n", captured_text(output).c_str());
}

void LibrarySession::restart() {
  tell_captured();
  start();
}

LibrarySession::Resent LibrarySession::resend_alone(
    const std::vector<protocol::Evaluate>& unanswered) {
  restart();
  Resent resent;
  for (std::size_t k = 0; k < unanswered.size(); ++k) {
    send(unanswered[k]);
    try {
      resent.outcomes.push_back(receive());
    } catch (const LibraryError& again) {
      resent.outcomes.push_back(protocol::Outcome{{}, again.what()});
      resent.ended = true;
      resent.hung = dynamic_cast<const LibraryHung*>(&again) != nullptr;
      restart();
      for (std::size_t later = k + 1; later < unanswered.size(); ++later) send(unanswered[later]);
      break;
    }
  }
  return resent;
}

Reply LibrarySession::next(const std::string& doing, std::chrono::milliseconds limit) {
  // Each reply within the limit of its own: a slow call is no hung one.
  protocol::Session::Next next = session_->next(std::chrono::steady_clock::now() + limit);
  switch (next.status) {
    case protocol::Session::Status::reply:
      return std::move(next.reply);
    case protocol::Session::Status::timed_out:
      throw LibraryHung(session_->lost(next, doing, timeout_));
    default:
      throw LibraryError(session_->lost(next, doing, timeout_));
  }
}

std::vector<protocol::Outcome> LibrarySession::evaluate_all(
    const std::vector<protocol::Evaluate>& requests) {
  for (const protocol::Evaluate& request : requests) send(request);
  std::vector<protocol::Outcome> outcomes(requests.size());
  for (protocol::Outcome& outcome : outcomes) receive(outcome);
  return outcomes;
}

void LibrarySession::send(std::uint16_t control, const host::ExtendedBytes* inputs) {
  // Written by a thread of the worker's own as the worker reads them, so
  // the results can be read meanwhile; batches keep messages large and
  // let the worker start on the first rows while the next are read.
  constexpr std::size_t kBatchRows = 2048;
  unsent_.add(control, inputs);
  if (unsent_.rows >= kBatchRows) flush();
}

void LibrarySession::flush() {
  if (unsent_.rows == 0) return;
  session_->send(protocol::encode(unsent_));
  unanswered_ += unsent_.rows;
  unsent_.clear();
}

// The next results, within the time limit: each piece of them comes within
// a call's limit of the one before, however many rows a batch holds, and
// the time the worker may hold the results of faster calls before it.
void LibrarySession::next_results() {
  Reply reply = next("Calculate", timeout_ + protocol::kLongestHeld);
  auto* results = std::get_if<protocol::Results>(&reply);
  if (results == nullptr || results->rows() == 0 || results->rows() > unanswered_ ||
      results->outputs != pins_.outputs.size()) {
    throw LibraryError("the worker's results are garbled");
  }
  results_ = std::move(*results);
  taken_ = values_taken_ = faults_taken_ = 0;
}

void LibrarySession::receive(protocol::Outcome& outcome) {
  flush();
  if (taken_ == results_.rows()) next_results();
  const protocol::Results::Status status = results_.status[taken_++];
  --unanswered_;
  outcome.x87 = status == protocol::Results::Status::x87;
  if (status == protocol::Results::Status::returned) {
    const auto first = results_.values.begin() + static_cast<std::ptrdiff_t>(values_taken_);
    outcome.outputs.assign(first, first + static_cast<std::ptrdiff_t>(results_.outputs));
    values_taken_ += results_.outputs;
    outcome.fault.clear();
  } else {
    outcome.outputs.clear();
    outcome.fault = results_.faults[faults_taken_++];
  }
}

std::optional<std::vector<host::ExtendedBytes>> LibrarySession::evaluate(
    const std::vector<host::ExtendedBytes>& inputs, std::string& fault, int& status) {
  send({control_, inputs});
  protocol::Outcome outcome = receive();
  if (!outcome.fault.empty()) {
    fault = outcome.fault;
    status = outcome.x87 ? kExitException : kExitFailed;
    return std::nullopt;
  }
  return outcome.outputs;
}

}  // namespace cli
