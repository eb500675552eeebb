// The host's side of a worker that holds a library for calc, info and
// compare: requests sent in pieces, replies read against the time limit,
// and a lost worker restarted.
#include "session.h"

#include <algorithm>
#include <cstdio>

#include "cli.h"
#include "evaluate.h"
#include "printable.h"

namespace cli {

using protocol::Reply;

namespace {

// Rows go to a worker in batches of this many; batches keep messages large
// and let the worker start on the first rows while the next are read.
constexpr std::size_t kBatchRows = 2048;
// Rows sent to a worker and not yet answered, at most: enough that it is
// never short of work, few enough that the rows sent to a worker that is
// lost cost little.
constexpr std::size_t kRowsAhead = 8 * kBatchRows;
// After a worker is lost, the rows a new one answers a row at a time, so
// that a row among them that ends it too is known without calling the
// rows again in yet another worker.
constexpr std::size_t kRowsAnsweredAloneAfterLoss = 1024;

}  // namespace

LibrarySession::LibrarySession(const std::string& path, std::uint16_t control,
                               std::chrono::seconds timeout)
    : path_(path), timeout_(timeout), control_(control) {
  start();
  inputs_ = pins_.inputs.size();
  row_bytes_ = host::batch_row_bytes(inputs_);
}

// A new worker, given none of the rows pending yet.
void LibrarySession::start() {
  session_ = std::make_unique<protocol::Session>(protocol::CalcCommand{path_, control_});
  transmitted_ = answered_alone_ = row_by_row_ = 0;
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

void LibrarySession::drop_first_row() {
  pending_from_ += row_bytes_;
  --pending_rows_;
  if (transmitted_ > 0) --transmitted_;
  if (answered_alone_ > 0) --answered_alone_;
  // What was answered goes once it is most of what is held: few moves.
  if (pending_rows_ == 0) {
    pending_.clear();
    pending_from_ = 0;
  } else if (pending_from_ > (std::size_t{1} << 20) && pending_from_ > pending_.size() / 2) {
    pending_.erase(0, pending_from_);
    pending_from_ = 0;
  }
}

LibrarySession::Resent LibrarySession::resend_alone() {
  Resent resent;
  const auto found = [&](const LibraryError& error) {
    resent.outcomes.push_back(protocol::Outcome{{}, error.what()});
    resent.ended = true;
    resent.hung = dynamic_cast<const LibraryHung*>(&error) != nullptr;
    drop_first_row();
    restart();
    row_by_row_ = kRowsAnsweredAloneAfterLoss;
  };
  // Each row's results were written before the next row was called, so
  // the row awaited is the one the worker ended in.
  if (lost_.answering_alone && !lost_.hung) {
    found(LibraryError(lost_.what));
    return resent;
  }
  restart();
  const std::size_t unanswered = pending_rows_;
  row_by_row_ = unanswered;
  for (std::size_t k = 0; k < unanswered; ++k) {
    try {
      resent.outcomes.push_back(receive());
    } catch (const LibraryError& again) {
      found(again);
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
  const char word[2] = {static_cast<char>(control & 0xFF), static_cast<char>(control >> 8)};
  pending_.append(word, 2);
  if (row_bytes_ > 2) pending_.append(reinterpret_cast<const char*>(inputs), row_bytes_ - 2);
  ++pending_rows_;
  if (pending_rows_ - transmitted_ >= kBatchRows) transmit();
}

void LibrarySession::flush() { transmit(); }

// The rows not yet sent to the worker, in batches, each once the worker
// has room for all of it: written by a thread of the worker's own as the
// worker reads them, so that the results can be read meanwhile.
void LibrarySession::transmit() {
  while (transmitted_ < pending_rows_) {
    std::size_t rows = std::min(pending_rows_ - transmitted_, kBatchRows);
    if (row_by_row_ > 0) rows = std::min(rows, row_by_row_);
    if (transmitted_ + rows > kRowsAhead) return;
    auto answer = protocol::Batch::Answer::together;
    if (row_by_row_ > 0) {
      row_by_row_ -= rows;
      answered_alone_ += rows;
      answer = protocol::Batch::Answer::row_by_row;
    }
    session_->send(
        protocol::encode(answer, inputs_, rows,
                         std::string_view(pending_).substr(
                             pending_from_ + transmitted_ * row_bytes_, rows * row_bytes_)));
    transmitted_ += rows;
  }
}

// The next results, within the time limit: each piece of them comes within
// a call's limit of the one before, however many rows a batch holds, and
// the time the worker may hold the results of faster calls before it.
void LibrarySession::next_results() {
  lost_ = Loss{};
  lost_.answering_alone = answered_alone_ > 0;
  Reply reply;
  try {
    reply = next("Calculate", timeout_ + protocol::kLongestHeld);
  } catch (const LibraryHung& error) {
    lost_.what = error.what();
    lost_.hung = true;
    throw;
  } catch (const LibraryError& error) {
    lost_.what = error.what();
    throw;
  }
  auto* results = std::get_if<protocol::Results>(&reply);
  if (results == nullptr || results->rows() == 0 || results->rows() > transmitted_ ||
      results->outputs != pins_.outputs.size()) {
    lost_.what = "the worker's results are garbled";
    throw LibraryError(lost_.what);
  }
  results_ = std::move(*results);
  taken_ = values_taken_ = faults_taken_ = 0;
}

void LibrarySession::receive(protocol::Outcome& outcome) {
  transmit();
  if (taken_ == results_.rows()) next_results();
  const protocol::Results::Status status = results_.status[taken_++];
  drop_first_row();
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
