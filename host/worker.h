// A worker: a child process of the host that loads and calls a library, so
// that whatever the library does (crash, exit, hang, damage the heap, print)
// ends or touches only the worker. The two talk on a channel of their own,
// in lines made of fields that may hold any bytes; what the library writes
// to its standard output and error is captured apart from them.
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
  // The next line, waiting until `deadline`. `ended` once the worker has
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
  // The next line from the host; false once it writes no more.
  bool receive(std::string& line);
  // True when a whole line has already arrived, so that receive would not
  // wait.
  bool line_waiting() const;

 private:
  WorkerChannel channel_;
  std::string pending_;
  std::size_t start_ = 0;
  bool closed_ = false;
};

// Also the worker's side: a crash outside the fault capture (in the loader,
// in start-up code, after heap damage) is told to the host as a "crash"
// message with the exception code and address where the system has them,
// and the worker ends at once, with no dialog and no crash dump.
void report_crashes_to_host(const WorkerChannel& channel);

}  // namespace host
