// The worker: blockhost started by blockhost to load and call a library on
// its behalf, for calc and info, or to run check's checks on it. What it
// says to blockhost is in worker_protocol.h; blockhost's side of calc's
// exchange is in session.cpp.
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
    if (!request) return protocol::Outcome{{}, "the request is garbled"};
    const host::Evaluation evaluation = host::evaluate(library->address(host::Export::calculate),
                                                       request->inputs, request->control, areas);
    if (evaluation.record.fault != host::Fault::none) {
      return protocol::Outcome{{},
                               host::fault_name(evaluation.record) + " inside Calculate",
                               evaluation.record.fault == host::Fault::fpu_exception};
    }
    return protocol::Outcome{evaluation.values(), ""};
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

}  // namespace cli
