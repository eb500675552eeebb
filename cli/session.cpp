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
  std::string doing = "loading";
  for (auto limit = protocol::kStartingTime + timeout_;; limit = timeout_) {
    Reply reply = next(doing, limit);
    if (const auto* calling = std::get_if<protocol::Calling>(&reply)) {
      doing = calling->what;
    } else if (const auto* refused = std::get_if<protocol::Refused>(&reply)) {
      throw LibraryError(refused->reason);
    } else if (auto* pins = std::get_if<protocol::PinList>(&reply)) {
      pins_ = std::move(*pins);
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

Reply LibrarySession::next(const std::string& doing, std::chrono::seconds limit) {
  // Each reply within the limit of its own: a slow call is no hung one.
  protocol::Session::Next next = session_->next(protocol::deadline_after(limit));
  switch (next.status) {
    case protocol::Session::Status::reply:
      return std::move(next.reply);
    case protocol::Session::Status::timed_out:
      throw LibraryHung(session_->lost(next, doing, timeout_));
    default:
      throw LibraryError(session_->lost(next, doing, timeout_));
  }
}

protocol::Outcome LibrarySession::outcome_of(Reply reply) const {
  auto* outcome = std::get_if<protocol::Outcome>(&reply);
  if (outcome == nullptr ||
      (outcome->fault.empty() && outcome->outputs.size() != pins_.outputs.size())) {
    throw LibraryError("the worker's results are garbled");
  }
  return std::move(*outcome);
}

std::vector<protocol::Outcome> LibrarySession::evaluate_all(
    const std::vector<protocol::Evaluate>& requests) {
  for (const protocol::Evaluate& request : requests) send(request);
  std::vector<protocol::Outcome> outcomes;
  outcomes.reserve(requests.size());
  for (std::size_t i = 0; i < requests.size(); ++i) outcomes.push_back(receive());
  return outcomes;
}

void LibrarySession::send(std::uint16_t control, const std::vector<host::ExtendedBytes>& inputs) {
  // Written by a thread of the worker's own as the worker reads them, so
  // the replies can be read meanwhile; pieces keep writes large.
  constexpr std::size_t kPiece = 64 * 1024;
  unsent_ += protocol::encode_evaluate(control, inputs);
  if (unsent_.size() >= kPiece) flush();
}

void LibrarySession::flush() {
  if (unsent_.empty()) return;
  session_->send(std::move(unsent_));
  unsent_.clear();
}

protocol::Outcome LibrarySession::receive() {
  flush();
  return outcome_of(next("Calculate", timeout_));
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
