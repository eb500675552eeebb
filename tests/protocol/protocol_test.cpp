// The worker's channel and protocol: messages split however the bytes
// come, binary replies and requests read back or refused whole, and a
// batch evaluated under one guard giving what single calls give.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "block_library.h"
#include "evaluate.h"
#include "extended.h"
#include "worker.h"
#include "worker_protocol.h"

namespace {

using cli::protocol::Batch;
using cli::protocol::Results;
using Status = cli::protocol::Results::Status;

// The result is dereferenced unchecked, so `digits` must be a literal that parses; those used here
// have 20 digits, for ten bytes.
host::ExtendedBytes hex(const char* digits) { return *host::from_hex(digits); }

// Every message in `bytes`, fed to a reader `piece` bytes at a time.
std::vector<std::string> messages_of(const std::string& bytes, std::size_t piece) {
  // One reader lives through all the pieces, since a message begun in one `add` may be finished by
  // a later one.
  host::MessageReader reader;
  std::vector<std::string> messages;
  std::string message;
  // Draining after each piece gives several messages when one piece completes them. Bytes that
  // complete nothing by the end give no message, and `piece` must not be 0 or the loop would not
  // advance.
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    // The last piece is what is left: 10 bytes in pieces of 3 go in as 3, 3, 3 and 1.
    reader.add(bytes.data() + at, std::min(piece, bytes.size() - at));
    while (reader.next(message)) messages.push_back(message);
  }
  return messages;
}

// A block of `payload`, as the channel carries it.
std::string framed(const std::string& payload) {
  std::string block;
  // The position `begin_block` returns is handed to `end_block` after the payload is in, so
  // nothing may be put before it in between.
  const std::size_t begun = host::begin_block(block);
  block += payload;
  host::end_block(block, begun);
  return block;
}

TEST(Channel, LinesAndBlocksComeWholeHoweverTheBytesAreSplit) {
  // A block may hold newlines, the mark and NULs; the line after it is a line.
  const std::string payload = std::string("a\nb\x01\0c", 6) + std::string(70000, '\n');
  const std::string bytes = "calling\tloading\n" + framed(payload) + "done\n" + framed("");
  // A block comes out as its mark and its payload, without the length. The empty block is
  // therefore the mark alone, which still tells it from an empty line.
  const std::vector<std::string> expected = {"calling\tloading", host::kBlockMark + payload, "done",
                                             std::string(1, host::kBlockMark)};
  // Single bytes part the mark from the length and split the length itself; the whole text at once
  // makes one `add` yield all four messages.
  for (const std::size_t piece :
       {std::size_t{1}, std::size_t{3}, std::size_t{4096}, bytes.size()}) {
    EXPECT_EQ(messages_of(bytes, piece), expected) << "in pieces of " << piece;
  }
}

TEST(Channel, AWaitingMessageIsOnlyAWholeOne) {
  host::MessageReader reader;
  const std::string block = framed("xyz");
  // With all but the last byte in, the mark and the length have been seen, and still nothing may
  // count as waiting.
  reader.add(block.data(), block.size() - 1);
  EXPECT_FALSE(reader.waiting());
  reader.add(block.data() + block.size() - 1, 1);
  EXPECT_TRUE(reader.waiting());
}

TEST(Channel, ALengthBeyondAnyBlockIsAGarbledLine) {
  // "\x01" and a length of 0xFFFFFFFF: no block, read up to its newline.
  const std::string bytes = "\x01\xFF\xFF\xFF\xFFzz\ndone\n";
  // Fed byte by byte, the reader has to settle on a line after it has seen the mark. The mark and
  // the length bytes stay in that line, and "done" shows that the reader finds its place again at
  // the newline.
  EXPECT_EQ(messages_of(bytes, 1), (std::vector<std::string>{"\x01\xFF\xFF\xFF\xFFzz", "done"}));
}

TEST(Channel, AnOverlongLineIsItsFirstBytesAndTheNextLineStillComes) {
  const std::string bytes = std::string(host::MessageReader::kLongestLine + 10, 'x') + "\ndone\n";
  for (const std::size_t piece : {std::size_t{65536}, bytes.size()}) {
    // The rest of the long line is dropped up to its newline, so exactly two messages come out,
    // the first cut to 256 characters.
    const std::vector<std::string> messages = messages_of(bytes, piece);
    // This has to stop the test, because the lines below index both messages.
    ASSERT_EQ(messages.size(), 2u) << "in pieces of " << piece;
    // Compared inside `EXPECT_TRUE` so that a failure prints a size, not a line that may be huge.
    EXPECT_TRUE(messages[0] == std::string(256, 'x')) << messages[0].size() << " bytes";
    EXPECT_EQ(messages[1], "done");
  }
}

Results some_results() {
  Results results;
  results.outputs = 2;
  // The two statuses other than `returned` have one text each in `faults`, in the same order.
  results.status = {Status::returned, Status::x87, Status::returned, Status::fault};
  // Infinity and a NaN are among the values. They travel as bytes, so the NaN can be compared like
  // the rest.
  results.values = {hex("4005C800000000000000"), hex("3FFD9999999999999999"),
                    hex("7FFF8000000000000000"), hex("FFFFC000000000000000")};
  results.faults = {"overflow raised inside Calculate", "access violation inside Calculate"};
  return results;
}

// The message a reader gives for what the worker wrote.
std::string received(const std::string& written) {
  const std::vector<std::string> messages = messages_of(written, written.size());
  // An `EXPECT`, because an `ASSERT` cannot be used in a function that returns a value. Without a
  // message the caller gets an empty string, which the decoders refuse.
  EXPECT_EQ(messages.size(), 1u);
  return messages.empty() ? "" : messages[0];
}

TEST(Results, ComeBackAsSent) {
  const Results sent = some_results();
  // Encoded into a message that held others before.
  std::string message = "calling\tloading\n";
  cli::protocol::encode(sent, message);
  // Equal to a fresh encoding, so the old text in `message` was replaced and not added to.
  EXPECT_EQ(message, cli::protocol::encode(sent));
  const auto reply = cli::protocol::decode_reply(received(message));
  ASSERT_TRUE(reply);
  const auto* results = std::get_if<Results>(&*reply);
  ASSERT_NE(results, nullptr);
  EXPECT_EQ(results->outputs, sent.outputs);
  EXPECT_EQ(results->status, sent.status);
  EXPECT_EQ(results->values, sent.values);
  EXPECT_EQ(results->faults, sent.faults);
}

TEST(Results, CutShortOrWithABytePastTheirEndAreNoReply) {
  const std::string whole = received(cli::protocol::encode(some_results()));
  // Runs from the empty message to one byte short of the whole, so a cut inside any field is
  // tried.
  for (std::size_t size = 0; size < whole.size(); ++size) {
    EXPECT_FALSE(cli::protocol::decode_reply(whole.substr(0, size))) << size << " bytes";
  }
  EXPECT_FALSE(cli::protocol::decode_reply(whole + '\0'));
}

TEST(Results, ABadStatusOrAnEmptyFaultIsNoReply) {
  std::string message = received(cli::protocol::encode(some_results()));
  // The sum is 8, the index of the first status byte in the message as received, that is, without
  // the block's length.
  const std::size_t first_status = 1 + 1 + 4 + 2;  // mark, kind, rows, outputs
  message[first_status] = 3;
  EXPECT_FALSE(cli::protocol::decode_reply(message));
  Results results;
  // Encoding accepts a fault without a text; it is the decoder that must refuse it.
  results.status = {Status::fault};
  results.faults = {""};
  EXPECT_FALSE(cli::protocol::decode_reply(received(cli::protocol::encode(results))));
}

TEST(Batch, ComesBackAsSentAndCutShortIsNoRequest) {
  Batch sent;
  sent.inputs = 2;
  const host::ExtendedBytes row[] = {hex("4006C800000000000000"), hex("4004C800000000000000")};
  // The two rows differ in their control word alone, so losing or swapping it would show in
  // `bytes`.
  sent.add(0x037F, row);
  sent.add(0x0B7F, row);
  const std::string whole = received(cli::protocol::encode(sent));
  const auto batch = cli::protocol::decode_request(whole);
  ASSERT_TRUE(batch);
  EXPECT_EQ(batch->rows, 2u);
  EXPECT_EQ(batch->inputs, 2u);
  EXPECT_EQ(batch->bytes, sent.bytes);
  for (std::size_t size = 0; size < whole.size(); ++size) {
    EXPECT_FALSE(cli::protocol::decode_request(whole.substr(0, size))) << size << " bytes";
  }
  EXPECT_FALSE(cli::protocol::decode_request(whole + 'x'));
}

TEST(Batch, HowItIsToBeAnsweredComesBackWithIt) {
  const host::ExtendedBytes row[] = {hex("4006C800000000000000"), hex("4004C800000000000000")};
  for (const Batch::Answer answer : {Batch::Answer::together, Batch::Answer::row_by_row}) {
    Batch sent;
    sent.answer = answer;
    sent.inputs = 2;
    sent.add(0x037F, row);
    // Decoded into a batch that held other rows, answered the other way.
    Batch batch;
    // Everything compared below starts out different: the other answer, 1 input instead of 2, and
    // 2 rows instead of 1. Rows added to the old ones would give 3.
    batch.answer =
        answer == Batch::Answer::together ? Batch::Answer::row_by_row : Batch::Answer::together;
    batch.inputs = 1;
    batch.add(0x0B7F, row);
    batch.add(0x0B7F, row);
    ASSERT_TRUE(cli::protocol::decode_request(received(cli::protocol::encode(sent)), batch));
    EXPECT_EQ(batch.answer, answer);
    EXPECT_EQ(batch.rows, 1u);
    EXPECT_EQ(batch.inputs, 2u);
    EXPECT_EQ(batch.bytes, sent.bytes);
  }
}

// Rows as evaluate_batch takes them: the control word, then the inputs.
struct Row {
  std::uint16_t control;
  host::ExtendedBytes e0, e1;
};
std::vector<std::uint8_t> rows_of(const std::vector<Row>& rows) {
  std::vector<std::uint8_t> bytes;
  for (const Row& row : rows) {
    // The control word goes low byte first: 0x0B7F becomes 7F 0B. With two inputs of ten bytes a
    // row takes 22 bytes.
    bytes.push_back(static_cast<std::uint8_t>(row.control));
    bytes.push_back(static_cast<std::uint8_t>(row.control >> 8));
    bytes.insert(bytes.end(), row.e0.begin(), row.e0.end());
    bytes.insert(bytes.end(), row.e1.begin(), row.e1.end());
  }
  return bytes;
}

// Fixed when the program starts, an hour ahead, so that no run given it stops for time.
const auto kNoHurry = std::chrono::steady_clock::now() + std::chrono::hours(1);

// percentof's own figures: 200 50 gives 100, 10 3 gives 0.3 rounded to
// nearest or up, and 1e4900 squared overflows.
const host::ExtendedBytes k200 = hex("4006C800000000000000"), k50 = hex("4004C800000000000000"),
                          k10 = hex("4002A000000000000000"), k3 = hex("4000C000000000000000"),
                          kHuge = *host::parse_extended("1e4900");
// The two results for 10 and 3 differ in their last digit only, so comparing bytes tells which
// rounding was in force.
const host::ExtendedBytes kHundred = hex("4005C800000000000000"),
                          kTenthsNearest = hex("3FFD9999999999999999"),
                          kTenthsUp = hex("3FFD999999999999999A");

TEST(EvaluateBatch, EachRowAsACallOfItsOwnUpToTheRowThatFaults) {
  const host::BlockLibrary library(PERCENTOF_FILE, host::Binding::by_name);
  host::EvaluationAreas areas(2, 1);
  // Under its own control word each: rounding up, then overflow unmasked.
  const std::vector<std::uint8_t> rows =
      rows_of({{0x037F, k200, k50}, {0x0B7F, k10, k3}, {0x0377, kHuge, kHuge}, {0x037F, k10, k3}});
  std::vector<host::ExtendedBytes> outputs(4);
  const void* calculate = library.address(host::Export::calculate);
  const auto out = [&](std::size_t row) { return reinterpret_cast<std::uint8_t*>(&outputs[row]); };
  const host::BatchOutcome faulted =
      host::evaluate_batch({calculate, rows.data(), 4, out(0), kNoHurry}, areas);
  // The faulting row is counted: rows 0 and 1 returned, row 2 overflowed, row 3 was not begun. The
  // next run therefore starts at row `made`.
  EXPECT_EQ(faulted.made, 3u);
  EXPECT_EQ(faulted.record.fault, host::Fault::fpu_exception);
  EXPECT_EQ(faulted.record.fpu_exception, x87::Exception::overflow);
  EXPECT_EQ(outputs[0], kHundred);
  EXPECT_EQ(outputs[1], kTenthsUp);
  // The row after it, in a run of its own, finds the x87 as any call does.
  const host::BatchOutcome rest = host::evaluate_batch(
      {calculate, rows.data() + 3 * host::batch_row_bytes(2), 1, out(3), kNoHurry}, areas);
  EXPECT_EQ(rest.made, 1u);
  EXPECT_EQ(rest.record.fault, host::Fault::none);
  // Rounded to nearest again, so neither the rounding of row 1 nor the overflow of row 2 carried
  // over into this run.
  EXPECT_EQ(outputs[3], kTenthsNearest);
}

TEST(EvaluateBatch, StopsAfterARowOnceItsTimeHasCome) {
  const host::BlockLibrary library(PERCENTOF_FILE, host::Binding::by_name);
  host::EvaluationAreas areas(2, 1);
  const std::vector<std::uint8_t> rows = rows_of({{0x037F, k200, k50}, {0x037F, k10, k3}});
  std::vector<host::ExtendedBytes> outputs(2);
  const host::BatchOutcome run = host::evaluate_batch(
      {library.address(host::Export::calculate), rows.data(), 2,
       reinterpret_cast<std::uint8_t*>(outputs.data()), std::chrono::steady_clock::now()},
      areas);
  // The deadline has passed before the first row begins, yet that row is made: time is looked at
  // after a row, so a run given rows makes progress. No fault is recorded, which tells this stop
  // from a faulting row.
  EXPECT_EQ(run.made, 1u);
  EXPECT_EQ(run.record.fault, host::Fault::none);
  EXPECT_EQ(outputs[0], kHundred);
}

#if defined(CLOBBERS_EBX_FILE)
// Row 2 repeats row 0, so a row pointer, output pointer or count lost across a call would show as
// a wrong result or a wrong `made`.
TEST(EvaluateBatch, ALibraryThatChangesTheCallersRegistersChangesNoneOfTheRun) {
  const host::BlockLibrary library(CLOBBERS_EBX_FILE, host::Binding::by_name);
  host::EvaluationAreas areas(2, 1);
  const std::vector<std::uint8_t> rows =
      rows_of({{0x037F, k200, k50}, {0x037F, k10, k3}, {0x037F, k200, k50}});
  std::vector<host::ExtendedBytes> outputs(3);
  const host::BatchOutcome run =
      host::evaluate_batch({library.address(host::Export::calculate), rows.data(), 3,
                            reinterpret_cast<std::uint8_t*>(outputs.data()), kNoHurry},
                           areas);
  EXPECT_EQ(run.made, 3u);
  EXPECT_EQ(run.record.fault, host::Fault::none);
  EXPECT_EQ(outputs, (std::vector<host::ExtendedBytes>{kHundred, kTenthsNearest, kHundred}));
}
#endif

}  // namespace
