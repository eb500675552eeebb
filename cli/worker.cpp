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
  // A short string is one length byte and up to 255 characters, so 256 bytes hold the longest one
  // exactly and the next byte written would already lie outside the buffer.
  const host::GuardedArea buffer(256);
  // Zeroed first, so that a call which returns without writing reads back as length 0, an empty
  // name, and not as leftover bytes.
  std::fill_n(buffer.data(), buffer.size(), 0);
  // The pin number is passed in 8 bits: an index of 256 would wrap round and ask for pin 0 again.
  const auto pin = static_cast<std::uint8_t>(index);
  const host::CallRecord record =
      input ? library.input_name(pin, buffer.data()) : library.output_name(pin, buffer.data());
  if (record.fault != host::Fault::none) {
    host.send_lines(protocol::encode(
        protocol::Refused{std::string(input ? "InputName" : "OutputName") + "(" +
                          std::to_string(index) + ") faulted: " + host::fault_name(record)}));
    return std::nullopt;
  }
  // The first byte is the length and the text follows it: 3, 'S', 'U', 'M' gives "SUM". Built by
  // count, not up to a terminator, so bytes after the length are ignored.
  return std::string(reinterpret_cast<const char*>(buffer.data()) + 1, buffer.data()[0]);
}

// An empty result means that the refusal has already been sent; the caller must just stop, not
// send a second one.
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

// The results' values are written straight into the areas evaluate_batch
// fills, one after another.
static_assert(sizeof(host::ExtendedBytes) == 10);

// The library's pins, each call told before it is made; nothing where one
// faulted (said with Refused).
std::optional<protocol::PinList> read_pins(host::HostLink& host,
                                           const host::BlockLibrary& library) {
  tell(host, protocol::Calling{"NumInputs"});
  const auto inputs = pin_count(host, library.num_inputs(), "NumInputs");
  if (!inputs) return std::nullopt;
  tell(host, protocol::Calling{"NumOutputs"});
  const auto outputs = pin_count(host, library.num_outputs(), "NumOutputs");
  if (!outputs) return std::nullopt;
  protocol::PinList pins;
  for (unsigned i = 0; i < *inputs + *outputs; ++i) {
    const bool input = i < *inputs;
    tell(host, protocol::Calling{input ? "InputName" : "OutputName"});
    const auto name = pin_name(host, library, input, input ? i : i - *inputs);
    if (!name) return std::nullopt;
    (input ? pins.inputs : pins.outputs).push_back(*name);
  }
  return pins;
}

// Results go back together while batches keep coming, which matters
// where every write is a trip through the system, but never later than
// a moment after the first of them (a slow library's results still come
// one call at a time), nor more than a piece of them: the host reads
// them while the next are made.
class HeldResults {
 public:
  HeldResults(host::HostLink& host, unsigned outputs) : host_(host) { held_.outputs = outputs; }

  // When the first of the results held now was made.
  std::chrono::steady_clock::time_point since() const { return since_; }
  void start_if_empty() {
    if (held_.rows() == 0) since_ = std::chrono::steady_clock::now();
  }
  // The rows a run of evaluate_batch made into `made`, and the fault that
  // ended the run, if one did.
  void add(const host::BatchOutcome& run, const host::ExtendedBytes* made) {
    const bool faulted = run.record.fault != host::Fault::none;
    const std::size_t returned = run.made - (faulted ? 1 : 0);
    held_.values.insert(held_.values.end(), made, made + returned * held_.outputs);
    held_.status.insert(held_.status.end(), returned, protocol::Results::Status::returned);
    bytes_ += returned * (1 + 10 * held_.outputs);
    if (faulted) {
      held_.status.push_back(run.record.fault == host::Fault::fpu_exception
                                 ? protocol::Results::Status::x87
                                 : protocol::Results::Status::fault);
      held_.faults.push_back(host::fault_name(run.record) + " inside Calculate");
      bytes_ += 3 + held_.faults.back().size();
    }
  }
  bool due() const {
    constexpr std::size_t kMostHeld = 65536;  // bytes
    return bytes_ >= kMostHeld ||
           std::chrono::steady_clock::now() - since_ >= protocol::kLongestHeld;
  }
  void send() {
    if (held_.rows() == 0) return;
    protocol::encode(held_, written_);
    host_.send_lines(written_);
    held_.clear();
    bytes_ = 0;
  }

 private:
  host::HostLink& host_;
  protocol::Results held_;
  std::size_t bytes_ = 0;
  std::chrono::steady_clock::time_point since_ = std::chrono::steady_clock::now();
  std::string written_;  // the last results sent, its room used again
};

// Each batch the host sends evaluated, and its results sent back, until
// the host closes the channel. A batch answered row by row has each row's
// results written before the next call, so that none is held when a call
// ends the worker.
void answer_batches(host::HostLink& host, const host::BlockLibrary& library,
                    const protocol::PinList& pins) {
  const auto inputs = static_cast<unsigned>(pins.inputs.size());
  const auto outputs = static_cast<unsigned>(pins.outputs.size());
  host::EvaluationAreas areas(inputs, outputs);
  const void* const calculate = library.address(host::Export::calculate);
  HeldResults held(host, outputs);
  // The outputs of a batch's rows as evaluate_batch writes them, before
  // they join the results held: room made once for the longest batch,
  // rather than values made and cleared for each run of rows.
  std::vector<host::ExtendedBytes> made;
  std::string message;
  protocol::Batch batch;
  while (host.receive(message)) {
    if (!protocol::decode_request(message, batch) || batch.inputs != inputs) {
      held.send();
      tell(host, protocol::Refused{"the request is garbled"});
      continue;
    }
    const bool row_by_row = batch.answer == protocol::Batch::Answer::row_by_row;
    if (row_by_row) held.send();
    if (made.size() < batch.rows * outputs) made.resize(batch.rows * outputs);
    const auto* const rows = reinterpret_cast<const std::uint8_t*>(batch.bytes.data());
    for (std::size_t done = 0; done < batch.rows;) {
      held.start_if_empty();
      // One guard over the rows, until a row faults or the results have
      // been held long enough.
      host::ExtendedBytes* const first_made = made.data() + done * outputs;
      const host::BatchOutcome run = host::evaluate_batch(
          {calculate, rows + done * host::batch_row_bytes(inputs),
           row_by_row ? 1 : batch.rows - done, reinterpret_cast<std::uint8_t*>(first_made),
           held.since() + protocol::kLongestHeld},
          areas);
      held.add(run, first_made);
      done += run.made;
      if (row_by_row || held.due()) held.send();
    }
    if (!host.message_waiting()) held.send();
  }
}

int calc_worker(host::HostLink& host, const protocol::CalcCommand& command) {
  tell(host, protocol::Calling{"loading"});
  std::unique_ptr<host::BlockLibrary> library;
  try {
    library = std::make_unique<host::BlockLibrary>(command.path, host::Binding::by_name);
  } catch (const std::exception& error) {
    tell(host, protocol::Refused{error.what()});
    return kExitOk;
  }
  const auto pins = read_pins(host, *library);
  if (!pins) return kExitOk;
  tell(host, *pins);
  answer_batches(host, *library, *pins);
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
