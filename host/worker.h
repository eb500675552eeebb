// A worker: a child process of the host that loads and calls a library, so
// that whatever the library does (crash, exit, hang, damage the heap, print)
// ends or touches only the worker. The two talk on a channel of their own,
// in lines made of fields that may hold any bytes, and in blocks of bytes
// for what only the other side reads; what the library writes to its
// standard output and error is captured apart from them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"

namespace host {

using Message = std::vector<std::string>;

// A message as one line: fields separated by tabs, with backslash, tab,
// newline and carriage return escaped.
std::string encode_message(const Message& message);
Message decode_message(const std::string& line);

// A block: the byte kBlockMark, the length of what follows as four bytes,
// little-endian, and that many bytes of any value. It is received as the
// mark and the bytes, without the length; a block longer than kLongestBlock
// is no block, and only its first bytes are received, as a garbled line.
constexpr char kBlockMark = '\x01';
constexpr std::size_t kLongestBlock = std::size_t{64} << 20;
// Begins a block at the end of `out`, and returns where; the bytes are then
// appended, and end_block writes their length.
std::size_t begin_block(std::string& out);
void end_block(std::string& out, std::size_t begun);

// The messages in the bytes of a channel as they come: lines without their
// newline, and blocks. A line longer than kLongestLine is taken as its
// first bytes, which read as no message, and the rest of it is dropped.
class MessageReader {
 public:
  static constexpr std::size_t kLongestLine = std::size_t{1} << 20;
  void add(const char* bytes, std::size_t size);
  // The next whole message, taken; false when none has come whole.
  bool next(std::string& message);
  bool waiting() const;

 private:
  // Where the next message ends, or kNone; `skip` says how much of it is
  // not taken (a block's length).
  std::size_t end_of_next(std::size_t& skip) const;
  static constexpr std::size_t kNone = ~std::size_t{0};
  std::string pending_;
  std::size_t start_ = 0;
  bool dropping_ = false;  // the rest of an overlong line
};

// The message a worker sends as it crashes, written where nothing may be
// allocated (the heap may be what failed): "crash", the system's exception
// code and the address, each as 8 hex digits.
constexpr char kCrashMessage[] = "crash";
struct CrashLine {
  char text[sizeof kCrashMessage + 2 * 9 + 1];
  std::size_t length;
};
CrashLine crash_line(std::uint32_t code, std::uint32_t address);

// What the library and the worker wrote to their standard output and error:
// the first bytes, and how many there were in all.
struct CapturedOutput {
  static constexpr std::size_t kKept = 256;
  std::string first;
  std::uint64_t total = 0;
};

// The host's side of a worker. Reading, writing and the capture each have
// a thread of their own, so that no pipe the worker leaves full or unread
// holds the host up.
class Worker {
 public:
  explicit Worker(const std::vector<std::string>& arguments);
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  enum class Received { line, ended, closed, timed_out };
  // The next message (a line or a block), waiting until `deadline`. `ended` once the worker has
  // ended and every line it wrote has been taken, even when a process it
  // started holds the channel open; `closed` when the channel closed while
  // the worker goes on (the library closed it).
  Received receive(std::string& line, std::chrono::steady_clock::time_point deadline);
  // Queued and written as the worker reads; never blocks.
  void send(std::string lines);
  // Ends the worker and everything it started, and says how it ended.
  std::string end();
  // What it wrote so far; once it has ended, all it wrote.
  CapturedOutput captured();
  // Once ended: how many processes it started outlived it, holding the
  // channel or the capture, until blockhost ended them.
  unsigned outlived() const { return process_.outlived(); }

 private:
  void read_lines();
  void read_output();
  void write_lines();

  ChildProcess process_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> lines_;
  bool channel_closed_ = false;
  std::deque<std::string> unsent_;
  bool stopping_ = false;
  CapturedOutput captured_;
  bool output_closed_ = false;
  std::thread reader_, output_reader_, writer_;
};

// What the library wrote into the buffers of the C runtime's streams, out
// to the captured output: the worker's runtime's and, on Windows, that of
// any other C runtime DLL loaded (msvcrt.dll, ucrtbase.dll, ...), which a
// library may import.
void flush_c_streams();

// The worker's side: lines from and to the host on the channel. Before
// each, what the library buffered is flushed: every export call's output
// is captured before the host hears of the call, and before the worker
// ends.
class HostLink {
 public:
  explicit HostLink(const WorkerChannel& channel) : channel_(channel) {}
  void send(const Message& message) { send_lines(encode_message(message)); }
  void send_lines(const std::string& lines) {
    flush_c_streams();
    channel_.write(lines);
  }
  // The next message from the host; false once it writes no more.
  bool receive(std::string& message);
  // True when a whole message has already arrived, so that receive would
  // not wait.
  bool message_waiting() const { return reader_.waiting(); }

 private:
  WorkerChannel channel_;
  MessageReader reader_;
  bool closed_ = false;
};

// Also the worker's side: a crash outside the fault capture (in the loader,
// in start-up code, after heap damage) is told to the host as a "crash"
// message with the exception code and address where the system has them,
// and the worker ends at once, with no dialog and no crash dump.
void report_crashes_to_host(const WorkerChannel& channel);

}  // namespace host
