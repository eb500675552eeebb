// The worker: blockhost started by blockhost to load and call a library on
// its behalf, and the host's side of that exchange for calc, info and
// compare. What they say to each other is in worker_protocol.h.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "block_contract.h"
#include "block_library.h"
#include "checker.h"
#include "cli.h"
#include "confinement.h"
#include "evaluate.h"
#include "guarded_memory.h"
#include "process_census.h"
#include "worker_protocol.h"

namespace cli {
namespace {

using protocol::Reply;

// A pin's name, read into a buffer that ends at a no-access page: a library
// that writes past the longest short string faults instead of overwriting
// the worker's stack.
std::optional<std::string> pin_name(host::HostLink& host, const host::BlockLibrary& library,
                                    bool input, unsigned index) {
  const host::GuardedArea buffer(256);
  std::fill_n(buffer.data(), buffer.size(), 0);
  const auto pin = static_cast<std::uint8_t>(index);
  const host::CallRecord record =
      input ? library.input_name(pin, buffer.data()) : library.output_name(pin, buffer.data());
  if (record.fault != host::Fault::none) {
    host.send_lines(protocol::encode(
        protocol::Refused{std::string(input ? "InputName" : "OutputName") + "(" +
                          std::to_string(index) + ") faulted: " + host::fault_name(record)}));
    return std::nullopt;
  }
  return std::string(reinterpret_cast<const char*>(buffer.data()) + 1, buffer.data()[0]);
}

std::optional<unsigned> pin_count(host::HostLink& host, const host::CallRecord& record,
                                  const char* export_name) {
  if (record.fault != host::Fault::none) {
    host.send_lines(protocol::encode(
        protocol::Refused{std::string(export_name) + " faulted: " + host::fault_name(record)}));
    return std::nullopt;
  }
  return host::count_of(record);
}

void tell(host::HostLink& host, const Reply& reply) { host.send_lines(protocol::encode(reply)); }

int calc_worker(host::HostLink& host, const protocol::CalcCommand& command) {
  tell(host, protocol::Calling{"loading"});
  std::unique_ptr<host::BlockLibrary> library;
  try {
    library = std::make_unique<host::BlockLibrary>(command.path, host::Binding::by_name);
  } catch (const std::exception& error) {
    tell(host, protocol::Refused{error.what()});
    return kExitOk;
  }
  tell(host, protocol::Calling{"NumInputs"});
  const auto inputs = pin_count(host, library->num_inputs(), "NumInputs");
  if (!inputs) return kExitOk;
  tell(host, protocol::Calling{"NumOutputs"});
  const auto outputs = pin_count(host, library->num_outputs(), "NumOutputs");
  if (!outputs) return kExitOk;
  protocol::PinList pins;
  for (unsigned i = 0; i < *inputs + *outputs; ++i) {
    const bool input = i < *inputs;
    tell(host, protocol::Calling{input ? "InputName" : "OutputName"});
    const auto name = pin_name(host, *library, input, input ? i : i - *inputs);
    if (!name) return kExitOk;
    (input ? pins.inputs : pins.outputs).push_back(*name);
  }
  tell(host, pins);

  host::EvaluationAreas areas(*inputs, *outputs);
  const auto answer = [&](const std::string& line) -> Reply {
    const auto request = protocol::decode_request(line);
    if (!request) return protocol::Fault{"the request is garbled"};
    const host::Evaluation evaluation = host::evaluate(library->address(host::Export::calculate),
                                                       request->inputs, request->control, areas);
    if (evaluation.record.fault != host::Fault::none) {
      return protocol::Fault{host::fault_name(evaluation.record) + " inside Calculate",
                             evaluation.record.fault == host::Fault::fpu_exception};
    }
    return protocol::Outputs{evaluation.values()};
  };
  // Replies go back together while requests keep coming, which matters
  // where every write is a trip through the system, but never later than
  // a moment after the first of them (a slow library's replies still come
  // one call at a time), nor more than a piece of them: the host reads
  // them while the next are made.
  constexpr auto kLongestHeld = std::chrono::milliseconds(20);
  constexpr std::size_t kMostHeld = 65536;  // bytes
  std::string replies, line;
  auto held_since = std::chrono::steady_clock::now();
  while (host.receive(line)) {
    if (replies.empty()) held_since = std::chrono::steady_clock::now();
    replies += protocol::encode(answer(line));
    if (!host.line_waiting() || replies.size() >= kMostHeld ||
        std::chrono::steady_clock::now() - held_since >= kLongestHeld) {
      host.send_lines(replies);
      replies.clear();
    }
  }
  return kExitOk;
}

int check_worker(host::HostLink& host, const protocol::CheckCommand& command) {
  const check::CheckProgress progress{
      [&](const std::string& check) { tell(host, protocol::Starting{check}); },
      [&](const check::CheckResult& result) { tell(host, protocol::Finished{result}); },
      [&] { tell(host, protocol::Done{}); }};
  check::run_checks(command, progress);
  return kExitOk;
}

}  // namespace

int run_worker(std::vector<std::string> arguments) {
  host::WorkerChannel channel;
  const bool opened = channel.open(arguments);
  const auto command = protocol::command_from(arguments);
  if (!opened || !command) {
    std::fputs("blockhost: a worker is started by blockhost itself\n", stderr);
    return kExitUsage;
  }
  host::report_crashes_to_host(channel);
  // Before anything of the library is loaded, even to read its pins.
  host::confine_worker(channel.confinement());
  host::count_all_descendants();
  host::HostLink host(channel);
  if (const auto* calc = std::get_if<protocol::CalcCommand>(&*command)) {
    return calc_worker(host, *calc);
  }
  return check_worker(host, std::get<protocol::CheckCommand>(*command));
}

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
    const Reply reply = next(doing, limit);
    if (const auto* calling = std::get_if<protocol::Calling>(&reply)) {
      doing = calling->what;
    } else if (const auto* refused = std::get_if<protocol::Refused>(&reply)) {
      throw LibraryError(refused->reason);
    } else if (auto* pins = std::get_if<protocol::PinList>(&reply)) {
      pins_.inputs = pins->inputs;
      pins_.outputs = pins->outputs;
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

LibrarySession::Resent LibrarySession::resend_alone(const std::vector<Request>& unanswered) {
  restart();
  Resent resent;
  for (std::size_t k = 0; k < unanswered.size(); ++k) {
    send(unanswered[k]);
    try {
      resent.outcomes.push_back(receive());
    } catch (const LibraryError& again) {
      resent.outcomes.push_back(Outcome{{}, again.what()});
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
    case protocol::Session::Status::garbled:
      session_->end();
      throw LibraryError("the worker's reply is garbled in " + doing + ": " +
                         printable_bytes(next.line, 40));
    case protocol::Session::Status::timed_out:
      session_->end();
      throw LibraryHung(doing + " did not return within " + std::to_string(timeout_.count()) +
                        " s: the library hangs");
    case protocol::Session::Status::closed:
      session_->end();
      throw LibraryError("the library closed the worker's channel to blockhost in " + doing);
    case protocol::Session::Status::ended:
      break;
  }
  throw LibraryError("the library ended the worker process in " + doing + ": it " +
                     session_->end());
}

Outcome LibrarySession::outcome_of(Reply reply) const {
  if (const auto* fault = std::get_if<protocol::Fault>(&reply)) {
    return {{}, fault->what, fault->x87};
  }
  auto* outputs = std::get_if<protocol::Outputs>(&reply);
  if (outputs == nullptr || outputs->values.size() != pins_.outputs.size()) {
    throw LibraryError("the worker's results are garbled");
  }
  return {std::move(outputs->values), ""};
}

std::vector<Outcome> LibrarySession::evaluate_all(const std::vector<Request>& requests) {
  for (const Request& request : requests) send(request);
  std::vector<Outcome> outcomes;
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

Outcome LibrarySession::receive() {
  flush();
  return outcome_of(next("Calculate", timeout_));
}

std::optional<std::vector<host::ExtendedBytes>> LibrarySession::evaluate(
    const std::vector<host::ExtendedBytes>& inputs, std::string& fault, int& status) {
  send({control_, inputs});
  Outcome outcome = receive();
  if (!outcome.fault.empty()) {
    fault = outcome.fault;
    status = outcome.x87 ? kExitException : kExitFailed;
    return std::nullopt;
  }
  return outcome.outputs;
}

namespace {

void append_escaped(std::string& text, unsigned char byte) {
  if (byte == '\\' || byte == '"') {
    text += '\\';
    text += static_cast<char>(byte);
  } else if (byte == '\n') {
    text += "\\n";
  } else {
    char code[8];
    std::snprintf(code, sizeof code, "\\x%02X", byte);
    text += code;
  }
}

// The length of the UTF-8 sequence at `at` of a printable character (none
// of the controls from U+0080 to U+009F), or 0.
std::size_t printable_utf8_at(const std::string& text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  const std::size_t length = lead >= 0xF0 && lead <= 0xF4   ? 4
                             : lead >= 0xE0                 ? 3
                             : lead >= 0xC2 && lead <= 0xDF ? 2
                                                            : 0;
  if (length == 0 || at + length > text.size()) return 0;
  std::uint32_t code = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    code = code << 6 | (byte(at + i) & 0x3F);
  }
  const bool shortest = code >= (length == 2 ? 0x80u : length == 3 ? 0x800u : 0x10000u);
  const bool valid = shortest && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
  return valid && code >= 0xA0 ? length : 0;
}

}  // namespace

std::string printable_bytes(const std::string& bytes, std::size_t longest) {
  std::string text = "\"";
  for (std::size_t i = 0; i < bytes.size() && i < longest; ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x20 && c < 0x7F && c != '\\' && c != '"') {
      text += static_cast<char>(c);
    } else {
      append_escaped(text, c);
    }
  }
  return text + (bytes.size() > longest ? "\"..." : "\"");
}

std::string escaped(const std::string& text) {
  std::string shown;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F) {
      shown += static_cast<char>(c);
      ++i;
    } else if (const std::size_t length = c >= 0x80 ? printable_utf8_at(text, i) : 0) {
      shown.append(text, i, length);
      i += length;
    } else {
      append_escaped(shown, c);
      ++i;
    }
  }
  return shown;
}

std::string captured_text(const host::CapturedOutput& captured) {
  return "wrote " + std::to_string(captured.total) +
         " byte(s) to its standard output or error: " + printable_bytes(captured.first, 60);
}

}  // namespace cli
