/*
 * Turns commands, requests and replies into the form in which they pass between blockhost and its
 * worker, and reads them back. Commands travel as process arguments, batches and results as binary
 * blocks known by a mark in their first byte, and the other replies as messages of text fields.
 * Each encoder has a decoder that must agree with it on the order, number and width of fields, and
 * a malformed message is refused as a whole. Session builds the host's side on this: it reads
 * replies against a deadline, keeps a crash report back until the worker has ended, and puts the
 * loss of a worker into words.
 */
#include "worker_protocol.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "evaluate.h"
#include "printable.h"

namespace cli::protocol {
namespace {

// Joins several lambdas into one visitor by inheriting their call operators, so that std::visit
// chooses by the type held. A new alternative without a lambda of its own does not compile, which
// shows where the encoders need extending.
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
  // Highest digit first: the shifts are 12, 8, 4 and 0, so 0x027F gives "027F".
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
  // Digits are checked first because strtoul would also take blanks and a sign. Six digits at most
  // keep the value below a million, so neither the conversion nor the sum of two counts can
  // overflow.
  if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  return static_cast<std::size_t>(std::strtoul(text.c_str(), nullptr, 10));
}

std::optional<std::uint64_t> seed_from(const std::string& text) {
  std::uint64_t seed = 0;
  // from_chars takes no blanks or sign here and reports a value too large for 64 bits; comparing
  // `end` refuses what follows the digits, as in "12x".
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seed);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return seed;
}

// Batches and results, nearly all that passes between the two, are blocks:
// a kind byte, then counts and values as their bytes, little-endian.
constexpr char kBatchKind = 'B';
constexpr char kRowByRowKind = 'S';  // a batch answered a row at a time
constexpr char kResultsKind = 'R';

// Lowest byte first: 0x1234 in two bytes is 0x34 0x12. Bits above the width are dropped silently,
// so a caller's value must fit in `bytes` bytes.
void put(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i) & 0xFF);
}

// Reads the bytes of a block from its start, each read checked against
// its end: a message cut short or overlong reads as no message at all.
class BlockReader {
 public:
  BlockReader(const std::string& message, char kind) : BlockReader(message, kind, kind) {}
  // A block of either kind: kind() says which.
  BlockReader(const std::string& message, char kind, char other_kind)
      : at_(message.data()), end_(message.data() + message.size()) {
    // The size is tested before the two bytes are looked at. A message that is not a block of a
    // wanted kind leaves ok_ false, and then every read fails.
    ok_ = message.size() >= 2 && message[0] == host::kBlockMark &&
          (message[1] == kind || message[1] == other_kind);
    kind_ = ok_ ? message[1] : '\0';
    at_ += 2;
  }
  char kind() const { return kind_; }
  // Gives 0 when the bytes are not there, which looks like a real 0: callers must ask ok() or
  // whole() before they rely on it.
  std::uint32_t number(int bytes) {
    if (!take(static_cast<std::size_t>(bytes))) return 0;
    std::uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) {
      // take() has already moved at_ past the number, hence the negative index. The bytes 0x02
      // 0x01 give 258.
      value |= std::uint32_t{static_cast<unsigned char>(at_[i - bytes])} << (8 * i);
    }
    return value;
  }
  // The next `size` bytes, or null.
  const char* bytes(std::size_t size) { return take(size) ? at_ - size : nullptr; }
  // Stricter than ok(): nothing may be left over either.
  bool whole() const { return ok_ && at_ == end_; }
  bool ok() const { return ok_; }

 private:
  // A failure sticks: once one read runs short, all later ones fail too, so a run of reads can be
  // checked once at its end. The size is compared with what is left, as a pointer moved by an
  // unchecked size could pass the end.
  bool take(std::size_t size) {
    if (!ok_ || static_cast<std::size_t>(end_ - at_) < size) return ok_ = false;
    at_ += size;
    return true;
  }
  const char* at_;
  const char* end_;
  bool ok_;
  char kind_;
};

// Each row is a status byte, then either ten bytes for each output or a two-byte length and the
// fault's text. One row with two outputs takes 29 bytes: mark, kind, six of counts, one of status
// and twenty of values.
std::optional<Results> results_from(const std::string& message) {
  BlockReader reader(message, kResultsKind);
  const std::size_t rows = reader.number(4);
  Results results;
  results.outputs = reader.number(2);
  // No more rows than the bytes could hold: a count is never trusted alone.
  if (!reader.ok() || rows > message.size()) return std::nullopt;
  results.status.reserve(rows);
  // An upper bound, since a value takes ten bytes of the message.
  results.values.reserve(message.size() / 10);
  for (std::size_t row = 0; row < rows && reader.ok(); ++row) {
    const std::uint32_t status = reader.number(1);
    if (status == static_cast<std::uint32_t>(Results::Status::returned)) {
      // Where the values are cut short the row's status is still added below, but the loop then
      // stops and whole() refuses the message.
      if (const char* values = reader.bytes(10 * results.outputs)) {
        for (std::size_t k = 0; k < results.outputs; ++k) {
          host::ExtendedBytes value;
          std::memcpy(value.data(), values + 10 * k, value.size());
          results.values.push_back(value);
        }
      }
    } else if (status == static_cast<std::uint32_t>(Results::Status::x87) ||
               status == static_cast<std::uint32_t>(Results::Status::fault)) {
      const std::size_t length = reader.number(2);
      const char* text = reader.bytes(length);
      // An empty text is refused because LibrarySession::evaluate takes an empty fault to mean
      // that the call returned.
      if (text == nullptr || length == 0) return std::nullopt;
      results.faults.emplace_back(text, length);
    } else {
      return std::nullopt;
    }
    // One status for each row, while values and faults hold entries only for the rows that have
    // them. A reader must walk the three with separate positions, as LibrarySession::receive does.
    results.status.push_back(static_cast<Results::Status>(status));
  }
  if (!reader.whole()) return std::nullopt;
  return results;
}

// Compares with the very names encode() writes, so the two cannot drift apart. A verdict missing
// from this list makes its Finished message unreadable.
std::optional<check::Verdict> verdict_from(const std::string& name) {
  for (const check::Verdict verdict :
       {check::Verdict::pass, check::Verdict::fail, check::Verdict::warn, check::Verdict::skip}) {
    if (name == check::verdict_name(verdict)) return verdict;
  }
  return std::nullopt;
}

}  // namespace

// command_from reads these by position and checks their number, three for calc and seven for
// check, so a field added here must be added there as well.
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

// The number of arguments is tested before the first is looked at, so an empty list gives nothing.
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

// `inputs` must be set before the first row is added, and `values` must point to that many. With
// three inputs a row is 32 bytes: two for the control word, then three times ten.
void Batch::add(std::uint16_t control, const host::ExtendedBytes* values) {
  put(bytes, control, 2);
  for (std::size_t k = 0; k < inputs; ++k) {
    bytes.append(reinterpret_cast<const char*>(values[k].data()), values[k].size());
  }
  ++rows;
}

// Takes the rows as a view, so that LibrarySession can send a slice of its pending rows without
// building a Batch. `bytes` must hold exactly `rows` rows of `inputs` values; this is not checked
// here, and decode_request refuses a block where they disagree.
std::string encode(Batch::Answer answer, std::size_t inputs, std::size_t rows,
                   std::string_view bytes) {
  std::string block;
  block.reserve(bytes.size() + 12);
  const std::size_t begun = host::begin_block(block);
  block += answer == Batch::Answer::row_by_row ? kRowByRowKind : kBatchKind;
  put(block, static_cast<std::uint32_t>(rows), 4);
  put(block, static_cast<std::uint32_t>(inputs), 2);
  block += bytes;
  // Comes after the last byte is appended, with the position begin_block gave.
  host::end_block(block, begun);
  return block;
}

std::string encode(const Batch& request) {
  return encode(request.answer, request.inputs, request.rows, request.bytes);
}

// Fills a batch whose room is used again from one request to the next. On false the batch may be
// half changed, with new counts beside old bytes, and must not be used.
bool decode_request(const std::string& message, Batch& batch) {
  BlockReader reader(message, kBatchKind, kRowByRowKind);
  batch.answer =
      reader.kind() == kRowByRowKind ? Batch::Answer::row_by_row : Batch::Answer::together;
  batch.rows = reader.number(4);
  batch.inputs = reader.number(2);
  // Multiplied in 64 bits and compared with the message before it is narrowed, so that large
  // counts cannot wrap round to a small size.
  const std::uint64_t size = std::uint64_t{batch.rows} * host::batch_row_bytes(batch.inputs);
  if (size > message.size()) return false;
  const char* rows = reader.bytes(static_cast<std::size_t>(size));
  // A message refused by the reader has counts of 0 and so a size of 0, but even a read of no
  // bytes then gives null.
  if (rows == nullptr || !reader.whole()) return false;
  batch.bytes.assign(rows, static_cast<std::size_t>(size));
  return true;
}

std::optional<Batch> decode_request(const std::string& message) {
  Batch batch;
  if (!decode_request(message, batch)) return std::nullopt;
  return batch;
}

void encode(const Results& results, std::string& block) {
  block.clear();
  // Room for rows that all returned; longer fault texts make the string grow.
  block.reserve(results.rows() * (1 + 10 * results.outputs) + 16);
  const std::size_t begun = host::begin_block(block);
  block += kResultsKind;
  put(block, static_cast<std::uint32_t>(results.rows()), 4);
  put(block, static_cast<std::uint32_t>(results.outputs), 2);
  // Separate positions, as each kind of row uses up only its own list: for returned, fault,
  // returned with two outputs, the values are taken from 0 and 2 and the fault from 0.
  std::size_t value = 0, fault = 0;
  for (const Results::Status status : results.status) {
    block += static_cast<char>(status);
    if (status == Results::Status::returned) {
      // Copies a row's values in one piece, which relies on ExtendedBytes being ten bytes with no
      // padding.
      block.append(reinterpret_cast<const char*>(results.values.data() + value),
                   10 * results.outputs);
      value += results.outputs;
    } else {
      const std::string& text = results.faults[fault++];
      // The length has two bytes on the wire, so a longer text is cut at 65535 rather than sent
      // with a wrong length.
      const std::size_t length = std::min<std::size_t>(text.size(), 0xFFFF);
      put(block, static_cast<std::uint32_t>(length), 2);
      block.append(text, 0, length);
    }
  }
  host::end_block(block, begun);
}

std::string encode(const Results& results) {
  std::string block;
  encode(results, block);
  return block;
}

std::string encode(const Reply& reply) {
  if (const auto* results = std::get_if<Results>(&reply)) return encode(*results);
  const host::Message fields = std::visit(
      Overloaded{[](const Calling& calling) {
                   return host::Message{"calling", calling.what};
                 },
                 [](const Refused& refused) {
                   return host::Message{"refused", refused.reason};
                 },
                 [](const PinList& pins) {
                   // The two counts let the decoder split the single run of names: inputs A and B
                   // and output Q give "pins", 2, 1, A, B, Q.
                   host::Message message = {"pins", std::to_string(pins.inputs.size()),
                                            std::to_string(pins.outputs.size())};
                   message.insert(message.end(), pins.inputs.begin(), pins.inputs.end());
                   message.insert(message.end(), pins.outputs.begin(), pins.outputs.end());
                   return message;
                 },
                 [](const Results&) { return host::Message{}; },  // a block, above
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
  // The mark alone decides: a block that does not decode is refused, not tried as text.
  if (!line.empty() && line[0] == host::kBlockMark) {
    if (auto results = results_from(line)) return std::move(*results);
    return std::nullopt;
  }
  const host::Message message = host::decode_message(line);
  const std::string& kind = message[0];
  const std::size_t fields = message.size();
  // Kind and number of fields are tested together, so an unknown kind or a wrong number falls
  // through to nothing, which Session::next reports as garbled.
  if (kind == "calling" && fields == 2) return Calling{message[1]};
  if (kind == "refused" && fields == 2) return Refused{message[1]};
  if (kind == "pins" && fields >= 3) {
    const auto inputs = count_from(message[1]);
    const auto outputs = count_from(message[2]);
    // Must come before the names are split: it is what keeps the iterators below within the
    // message.
    if (!inputs || !outputs || fields != 3 + *inputs + *outputs) return std::nullopt;
    PinList pins;
    pins.inputs.assign(message.begin() + 3, message.begin() + 3 + *inputs);
    pins.outputs.assign(message.begin() + 3 + *inputs, message.end());
    return pins;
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

// Gives the next reply or the reason there is none. A crash report is not handed out but kept, and
// the wait goes on against the same deadline, so it gains no extra time.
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
          // Kept for lost(), which quotes the start of it.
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
  // The worker is ended even where a crash report will replace `how`. LibrarySession calls this
  // again after lost(), when it tells what the library printed, so it has to bear repeated calls.
  const std::string how = worker_->end();
  if (crash_) {
    // The number serves only to look up a name; the message shows the digits as the worker sent
    // them, and no brackets where the code has no name.
    const unsigned long code = std::strtoul(crash_->code.c_str(), nullptr, 16);
    const std::string name = host::exception_code_name(code);
    return "raised exception 0x" + crash_->code + (name.empty() ? "" : " (" + name + ")") +
           " at 0x" + crash_->address;
  }
  return how;
}

// Ends the worker whatever the status, so the session gives no more replies afterwards. `limit` is
// only quoted, and may be shorter than the wait that ran out: LibrarySession adds time for
// starting and for held results.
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
  // What end() returns has to read on after "it", as in "it raised exception 0x...".
  return "the library ended the worker process" + in + ": it " + how;
}

// On the steady clock, so a change of the system's time moves no deadline.
std::chrono::steady_clock::time_point deadline_after(std::chrono::seconds limit) {
  return std::chrono::steady_clock::now() + limit;
}

}  // namespace cli::protocol
