#include "worker_protocol.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "printable.h"

namespace cli::protocol {
namespace {

template <class... Visitors>
struct Overloaded : Visitors... {
  using Visitors::operator()...;
};
template <class... Visitors>
Overloaded(Visitors...) -> Overloaded<Visitors...>;

// Four hex digits, written by hand: one goes with every request.
std::string control_digits(std::uint16_t control) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text(4, '0');
  for (int i = 0; i < 4; ++i) text[i] = digits[(control >> (12 - 4 * i)) & 0xF];
  return text;
}

// Exactly four hex digits, or nothing.
std::optional<std::uint16_t> control_from(const std::string& text) {
  if (text.size() != 4) return std::nullopt;
  char* end = nullptr;
  const unsigned long value = std::strtoul(text.c_str(), &end, 16);
  if (*end != '\0') return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

std::optional<std::size_t> count_from(const std::string& text) {
  if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  return static_cast<std::size_t>(std::strtoul(text.c_str(), nullptr, 10));
}

std::optional<std::uint64_t> seed_from(const std::string& text) {
  std::uint64_t seed = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seed);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return seed;
}

// Requests and results, nearly all that passes between the two, are
// fields of hex digits, which need no escaping: written and read as they
// are, without the fields of a general message.
std::string line_of_values(const std::string& head,
                           const std::vector<host::ExtendedBytes>& values) {
  std::string line = head;
  line.reserve(head.size() + 21 * values.size() + 1);
  for (const host::ExtendedBytes& value : values) {
    line += '\t';
    host::append_hex(line, value);
  }
  return line + '\n';
}

// The values of "\tHEX\tHEX...", or nothing when that is not what it holds.
std::optional<std::vector<host::ExtendedBytes>> values_in(std::string_view fields) {
  std::vector<host::ExtendedBytes> values;
  while (!fields.empty()) {
    if (fields[0] != '\t' || fields.size() < 21 || (fields.size() > 21 && fields[21] != '\t')) {
      return std::nullopt;
    }
    const auto value = host::from_hex(fields.substr(1, 20));
    if (!value) return std::nullopt;
    values.push_back(*value);
    fields.remove_prefix(21);
  }
  return values;
}

std::optional<check::Verdict> verdict_from(const std::string& name) {
  for (const check::Verdict verdict :
       {check::Verdict::pass, check::Verdict::fail, check::Verdict::warn, check::Verdict::skip}) {
    if (name == check::verdict_name(verdict)) return verdict;
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string> arguments_of(const Command& command) {
  return std::visit(
      Overloaded{[](const CalcCommand& calc) {
                   return std::vector<std::string>{"calc", calc.path, control_digits(calc.control)};
                 },
                 [](const CheckCommand& check) {
                   return std::vector<std::string>{"check",
                                                   check.path,
                                                   check.block,
                                                   std::to_string(check.first),
                                                   std::to_string(check.end),
                                                   check.identity,
                                                   std::to_string(check.seed)};
                 }},
      command);
}

std::optional<Command> command_from(const std::vector<std::string>& arguments) {
  if (arguments.size() == 3 && arguments[0] == "calc") {
    if (const auto control = control_from(arguments[2])) {
      return CalcCommand{arguments[1], *control};
    }
  } else if (arguments.size() == 7 && arguments[0] == "check") {
    const auto first = count_from(arguments[3]);
    const auto end = count_from(arguments[4]);
    const auto seed = seed_from(arguments[6]);
    if (first && end && seed) {
      return CheckCommand{arguments[1], arguments[2], *first, *end, arguments[5], *seed};
    }
  }
  return std::nullopt;
}

std::string encode(const Evaluate& request) {
  return encode_evaluate(request.control, request.inputs);
}

std::string encode_evaluate(std::uint16_t control, const std::vector<host::ExtendedBytes>& inputs) {
  return line_of_values("evaluate\t" + control_digits(control), inputs);
}

std::optional<Evaluate> decode_request(const std::string& line) {
  const std::string_view head = "evaluate\t";
  if (line.compare(0, head.size(), head) != 0 || line.size() < head.size() + 4) return std::nullopt;
  const auto control = control_from(line.substr(head.size(), 4));
  auto inputs = values_in(std::string_view(line).substr(head.size() + 4));
  if (!control || !inputs) return std::nullopt;
  return Evaluate{*control, std::move(*inputs)};
}

std::string encode(const Reply& reply) {
  if (const auto* outcome = std::get_if<Outcome>(&reply); outcome && outcome->fault.empty())
    return line_of_values("outputs", outcome->outputs);
  const host::Message fields = std::visit(
      Overloaded{[](const Calling& calling) {
                   return host::Message{"calling", calling.what};
                 },
                 [](const Refused& refused) {
                   return host::Message{"refused", refused.reason};
                 },
                 [](const PinList& pins) {
                   host::Message message = {"pins", std::to_string(pins.inputs.size()),
                                            std::to_string(pins.outputs.size())};
                   message.insert(message.end(), pins.inputs.begin(), pins.inputs.end());
                   message.insert(message.end(), pins.outputs.begin(), pins.outputs.end());
                   return message;
                 },
                 [](const Outcome& fault) {  // outputs are written above
                   return host::Message{"fault", fault.x87 ? "x87" : "other", fault.fault};
                 },
                 [](const Starting& starting) {
                   return host::Message{"starting", starting.check};
                 },
                 [](const Finished& finished) {
                   return host::Message{"finished", check::verdict_name(finished.result.verdict),
                                        finished.result.name, finished.result.reason};
                 },
                 [](const Done&) { return host::Message{"done"}; },
                 [](const Crash& crash) {
                   return host::Message{host::kCrashMessage, crash.code, crash.address};
                 }},
      reply);
  return host::encode_message(fields);
}

std::optional<Reply> decode_reply(const std::string& line) {
  const std::string_view outputs_head = "outputs";
  if (line.compare(0, outputs_head.size(), outputs_head) == 0 &&
      (line.size() == outputs_head.size() || line[outputs_head.size()] == '\t')) {
    if (auto values = values_in(std::string_view(line).substr(outputs_head.size()))) {
      return Outcome{std::move(*values), ""};
    }
    return std::nullopt;
  }
  const host::Message message = host::decode_message(line);
  const std::string& kind = message[0];
  const std::size_t fields = message.size();
  if (kind == "calling" && fields == 2) return Calling{message[1]};
  if (kind == "refused" && fields == 2) return Refused{message[1]};
  if (kind == "pins" && fields >= 3) {
    const auto inputs = count_from(message[1]);
    const auto outputs = count_from(message[2]);
    if (!inputs || !outputs || fields != 3 + *inputs + *outputs) return std::nullopt;
    PinList pins;
    pins.inputs.assign(message.begin() + 3, message.begin() + 3 + *inputs);
    pins.outputs.assign(message.begin() + 3 + *inputs, message.end());
    return pins;
  }
  if (kind == "fault" && fields == 3 && (message[1] == "x87" || message[1] == "other") &&
      !message[2].empty()) {
    return Outcome{{}, message[2], message[1] == "x87"};
  }
  if (kind == "starting" && fields == 2) return Starting{message[1]};
  if (kind == "finished" && fields == 4) {
    if (const auto verdict = verdict_from(message[1])) {
      return Finished{{message[2], *verdict, message[3]}};
    }
    return std::nullopt;
  }
  if (kind == "done" && fields == 1) return Done{};
  if (kind == host::kCrashMessage && fields == 3) return Crash{message[1], message[2]};
  return std::nullopt;
}

Session::Session(const Command& command)
    : worker_(std::make_unique<host::Worker>(arguments_of(command))) {}

Session::Next Session::next(std::chrono::steady_clock::time_point deadline) {
  while (true) {
    Next next;
    std::string line;
    switch (worker_->receive(line, deadline)) {
      case host::Worker::Received::line:
        if (auto reply = decode_reply(line)) {
          if (const Crash* crash = std::get_if<Crash>(&*reply)) {
            crash_ = *crash;  // the worker ends next: told with how it ended
            continue;
          }
          next.status = Status::reply;
          next.reply = std::move(*reply);
        } else {
          next.status = Status::garbled;
          next.line = std::move(line);
        }
        return next;
      case host::Worker::Received::timed_out:
        next.status = Status::timed_out;
        return next;
      case host::Worker::Received::ended:
        next.status = Status::ended;
        return next;
      case host::Worker::Received::closed:
        next.status = Status::closed;
        return next;
    }
  }
}

std::string Session::end() {
  const std::string how = worker_->end();
  if (crash_) {
    const unsigned long code = std::strtoul(crash_->code.c_str(), nullptr, 16);
    const std::string name = host::exception_code_name(code);
    return "raised exception 0x" + crash_->code + (name.empty() ? "" : " (" + name + ")") +
           " at 0x" + crash_->address;
  }
  return how;
}

std::string Session::lost(const Next& next, const std::string& doing, std::chrono::seconds limit) {
  const std::string in = doing.empty() ? "" : " in " + doing;
  const std::string how = end();
  switch (next.status) {
    case Status::garbled:
      return "the worker's reply is garbled" + in + ": " + printable_bytes(next.line, 60);
    case Status::timed_out:
      return (doing.empty() ? "" : doing + " ") + "did not return within " +
             std::to_string(limit.count()) + " s: the library hangs";
    case Status::closed:
      return "the library closed the worker's channel to blockhost" + in;
    case Status::ended:
    case Status::reply:
      break;
  }
  return "the library ended the worker process" + in + ": it " + how;
}

std::chrono::steady_clock::time_point deadline_after(std::chrono::seconds limit) {
  return std::chrono::steady_clock::now() + limit;
}

}  // namespace cli::protocol
