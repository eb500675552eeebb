// The worker: blockhost started by blockhost to load and call a library on
// its behalf, and the host's side of that exchange for calc and info.
//
// Messages from the worker: "calling WHAT" before it loads or calls
// anything outside the fault capture; "pins N M NAMES..." once it has the
// pins; "error TEXT" when the library cannot be used; "outputs HEX..." or
// "fault TEXT" for each row; for check, "starting NAME", "result VERDICT
// NAME REASON" and "done"; and "crash CODE ADDRESS" just before a crash ends
// it. Messages to the worker: "row HEX..." for each evaluation, or
// "evaluate CW HEX..." under a control word of its own, and "batch N"
// before N of them whose replies come back together.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "block_contract.h"
#include "block_library.h"
#include "checker.h"
#include "cli.h"
#include "evaluate.h"
#include "guarded_memory.h"

namespace cli {
namespace {

// A pin's name, read into a buffer that ends at a no-access page: a library
// that writes past the longest short string faults instead of overwriting
// the worker's stack.
std::optional<std::string> pin_name(const host::BlockLibrary& library, bool input, unsigned index) {
  const host::GuardedArea buffer(256);
  std::fill_n(buffer.data(), buffer.size(), 0);
  const auto pin = static_cast<std::uint8_t>(index);
  const host::CallRecord record =
      input ? library.input_name(pin, buffer.data()) : library.output_name(pin, buffer.data());
  if (record.fault != host::Fault::none) {
    host::send_to_host({"error", std::string(input ? "InputName" : "OutputName") + "(" +
                                     std::to_string(index) +
                                     ") faulted: " + host::fault_name(record)});
    return std::nullopt;
  }
  return std::string(reinterpret_cast<const char*>(buffer.data()) + 1, buffer.data()[0]);
}

std::optional<unsigned> pin_count(const host::CallRecord& record, const char* export_name) {
  if (record.fault != host::Fault::none) {
    host::send_to_host(
        {"error", std::string(export_name) + " faulted: " + host::fault_name(record)});
    return std::nullopt;
  }
  return host::count_of(record);
}

int calc_worker(const std::string& path, std::uint16_t control) {
  host::send_to_host({"calling", "loading"});
  std::unique_ptr<host::BlockLibrary> library;
  try {
    library = std::make_unique<host::BlockLibrary>(path, host::Binding::by_name);
  } catch (const std::exception& error) {
    host::send_to_host({"error", error.what()});
    return kExitOk;
  }
  host::send_to_host({"calling", "NumInputs"});
  const auto inputs = pin_count(library->num_inputs(), "NumInputs");
  if (!inputs) return kExitOk;
  host::send_to_host({"calling", "NumOutputs"});
  const auto outputs = pin_count(library->num_outputs(), "NumOutputs");
  if (!outputs) return kExitOk;
  host::Message pins = {"pins", std::to_string(*inputs), std::to_string(*outputs)};
  for (unsigned i = 0; i < *inputs + *outputs; ++i) {
    const bool input = i < *inputs;
    host::send_to_host({"calling", input ? "InputName" : "OutputName"});
    const auto name = pin_name(*library, input, input ? i : i - *inputs);
    if (!name) return kExitOk;
    pins.push_back(*name);
  }
  host::send_to_host(pins);

  host::EvaluationAreas areas(*inputs, *outputs);
  // One request: "row INPUTS..." under the worker's control word, or
  // "evaluate CW INPUTS..." under the one given; the reply as a line.
  const auto answer = [&](const host::Message& request) {
    const bool own_setting = request[0] == "evaluate" && request.size() >= 2;
    const auto setting =
        own_setting ? static_cast<std::uint16_t>(std::strtoul(request[1].c_str(), nullptr, 16))
                    : control;
    std::vector<host::ExtendedBytes> row;
    for (std::size_t i = own_setting ? 2 : 1; i < request.size(); ++i) {
      row.push_back(host::parse_extended(request[i]).value_or(host::ExtendedBytes{}));
    }
    const host::Evaluation evaluation =
        host::evaluate(library->address(host::Export::calculate), row, setting, areas);
    if (evaluation.record.fault != host::Fault::none) {
      return host::encode_message(
          {"fault", host::fault_name(evaluation.record) + " inside Calculate"});
    }
    host::Message reply = {"outputs"};
    for (const host::ExtendedBytes& value : evaluation.values()) {
      reply.push_back("0x" + host::to_hex(value));
    }
    return host::encode_message(reply);
  };
  std::string line;
  while (std::getline(std::cin, line)) {
    const host::Message request = host::decode_message(line);
    std::string replies;
    if (request[0] == "batch" && request.size() == 2) {
      // "batch N" and N requests: the replies go back in one write, which
      // matters where every write is a trip through the system.
      const unsigned long count = std::strtoul(request[1].c_str(), nullptr, 10);
      for (unsigned long k = 0; k < count && std::getline(std::cin, line); ++k) {
        replies += answer(host::decode_message(line));
      }
    } else {
      replies = answer(request);
    }
    std::fwrite(replies.data(), 1, replies.size(), stdout);
    std::fflush(stdout);
  }
  return kExitOk;
}

int check_worker(const std::string& path, const std::string& block, std::size_t first) {
  const host::CheckProgress progress{
      [](const std::string& check) {
        host::send_to_host({"starting", check});
      },
      [](const host::CheckResult& result) {
        host::send_to_host(
            {"result", host::verdict_name(result.verdict), result.name, result.reason});
      }};
  host::run_checks(path, block, first, progress);
  host::send_to_host({"done"});
  return kExitOk;
}

}  // namespace

int run_worker(const std::vector<std::string>& arguments) {
  host::report_crashes_to_host();
  // Requests come through std::cin alone, and replies go out by stdio: kept
  // in step with stdio, std::cin would read them a character at a time.
  std::ios::sync_with_stdio(false);
  if (arguments.size() == 3 && arguments[0] == "calc") {
    return calc_worker(arguments[1],
                       static_cast<std::uint16_t>(std::strtoul(arguments[2].c_str(), nullptr, 16)));
  }
  if (arguments.size() == 4 && arguments[0] == "check") {
    return check_worker(arguments[1], arguments[2],
                        std::strtoul(arguments[3].c_str(), nullptr, 10));
  }
  std::fputs("blockhost: a worker is started by blockhost itself\n", stderr);
  return kExitUsage;
}

std::string worker_ending(host::Worker& worker, const host::Message& last_crash) {
  const std::string how = worker.end();
  if (last_crash.size() == 3) {
    const unsigned long code = std::strtoul(last_crash[1].c_str(), nullptr, 16);
    const std::string name = host::exception_code_name(code);
    return "raised exception 0x" + last_crash[1] + (name.empty() ? "" : " (" + name + ")") +
           " at 0x" + last_crash[2];
  }
  return how;
}

LibrarySession::LibrarySession(const std::string& path, std::uint16_t control,
                               std::chrono::seconds timeout)
    : timeout_(timeout) {
  char control_text[8];
  std::snprintf(control_text, sizeof control_text, "%04X", control);
  worker_ = std::make_unique<host::Worker>(
      std::vector<std::string>{"--worker", "calc", path, control_text});
  std::string doing = "loading";
  while (true) {
    const host::Message message = next(doing);
    if (message[0] == "calling" && message.size() == 2) {
      doing = message[1];
    } else if (message[0] == "error" && message.size() == 2) {
      throw LibraryError(message[1]);
    } else if (message[0] == "pins" && message.size() >= 3) {
      const unsigned inputs = std::stoul(message[1]);
      const unsigned outputs = std::stoul(message[2]);
      if (message.size() != 3 + inputs + outputs)
        throw LibraryError("the worker's pins are garbled");
      pins_.inputs.assign(message.begin() + 3, message.begin() + 3 + inputs);
      pins_.outputs.assign(message.begin() + 3 + inputs, message.end());
      return;
    } else {
      throw LibraryError("the worker said what it should not: " + message[0]);
    }
  }
}

host::Message LibrarySession::next(const std::string& doing) {
  host::Message crash;
  while (true) {
    host::Message message;
    switch (worker_->receive(message, timeout_)) {
      case host::Worker::Received::message:
        if (message[0] == "crash") {
          crash = message;
          continue;
        }
        return message;
      case host::Worker::Received::timed_out:
        worker_->end();
        throw LibraryError(doing + " did not return within " + std::to_string(timeout_.count()) +
                           " s: the library hangs");
      case host::Worker::Received::ended:
        throw LibraryError("the library ended the worker process in " + doing + ": it " +
                           worker_ending(*worker_, crash));
    }
  }
}

std::vector<Outcome> LibrarySession::evaluate_all(const std::vector<Request>& requests) {
  // In batches: the worker's replies wait in its pipe while the next
  // requests are written, and a batch is far below what a pipe holds.
  constexpr std::size_t kBatch = 1024;
  std::vector<Outcome> outcomes;
  for (std::size_t first = 0; first < requests.size(); first += kBatch) {
    const std::size_t end = std::min(requests.size(), first + kBatch);
    std::string batch = host::encode_message({"batch", std::to_string(end - first)});
    for (std::size_t i = first; i < end; ++i) {
      char control[8];
      std::snprintf(control, sizeof control, "%04X", requests[i].control);
      host::Message message = {"evaluate", control};
      for (const host::ExtendedBytes& value : requests[i].inputs) {
        message.push_back("0x" + host::to_hex(value));
      }
      batch += host::encode_message(message);
    }
    worker_->send_line(batch);
    for (std::size_t i = first; i < end; ++i) outcomes.push_back(outcome_of(next("Calculate")));
  }
  return outcomes;
}

Outcome LibrarySession::outcome_of(const host::Message& reply) const {
  Outcome outcome;
  if (reply[0] == "fault" && reply.size() == 2) {
    outcome.fault = reply[1];
    return outcome;
  }
  if (reply[0] != "outputs" || reply.size() != 1 + pins_.outputs.size()) {
    throw LibraryError("the worker's results are garbled");
  }
  for (std::size_t i = 1; i < reply.size(); ++i) {
    const auto value = host::parse_extended(reply[i]);
    if (!value) throw LibraryError("the worker's results are garbled");
    outcome.outputs.push_back(*value);
  }
  return outcome;
}

std::optional<std::vector<host::ExtendedBytes>> LibrarySession::evaluate(
    const std::vector<host::ExtendedBytes>& inputs, std::string& fault) {
  host::Message request = {"row"};
  for (const host::ExtendedBytes& value : inputs) request.push_back("0x" + host::to_hex(value));
  worker_->send(request);
  Outcome outcome = outcome_of(next("Calculate"));
  if (!outcome.fault.empty()) {
    fault = outcome.fault;
    return std::nullopt;
  }
  return outcome.outputs;
}

}  // namespace cli
