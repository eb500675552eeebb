// A worker: a child process of the host that loads and calls a library, so
// that whatever the library does (crash, exit, hang, damage the heap) ends
// only the worker. The two talk in messages, one line each, made of fields
// that may hold any bytes.
#pragma once

#include <chrono>
#include <condition_variable>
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

// The host's side of a worker.
class Worker {
 public:
  explicit Worker(const std::vector<std::string>& arguments);
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  enum class Received { message, ended, timed_out };
  // The next message, waiting at most `timeout`.
  Received receive(Message& message, std::chrono::milliseconds timeout);
  // False when the worker no longer reads.
  bool send(const Message& message);
  // Lines already encoded, one or many.
  bool send_line(const std::string& lines) { return process_.write(lines); }
  void close_input() { process_.close_input(); }
  // Ends the worker if it still runs and says how it ended.
  std::string end();

 private:
  void read_lines();

  ChildProcess process_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<std::string> lines_;
  bool output_closed_ = false;
  std::thread reader_;
};

// The worker's side: messages to the host on standard output, read in
// binary so that nothing is translated on the way.
void send_to_host(const Message& message);
// Also the worker's side: a crash outside the fault capture (in the loader,
// in start-up code, after heap damage) is told to the host as a "crash"
// message with the exception code and address where the system has them,
// and the worker ends at once, with no dialog and no crash dump.
void report_crashes_to_host();

}  // namespace host
