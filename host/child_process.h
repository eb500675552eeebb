// A child process running this same program, reached through a channel of
// its own: the host keeps library code out of its own process by running it
// in one, and keeps what that code prints out of the channel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace host {

class ChildProcess {
 public:
  // Starts this program as "PROGRAM --worker IN OUT NOTE arguments...",
  // where IN and OUT name the two ends of the channel in the child
  // (descriptors or handles) and NOTE says how the child is kept from this
  // process (confinement.h). The child's standard input reads nothing, and
  // its standard output and error both go to a capture that `read_output`
  // reads, so that nothing a library prints can pass for a message on the
  // channel. The child and every process it starts end together (a PID
  // namespace or a session, a job object), and none of them can reach this
  // process where the system allows it to be kept out.
  explicit ChildProcess(const std::vector<std::string>& arguments);
  ~ChildProcess();  // ends the child if it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Blocks until the child writes to the channel; 0 once it is closed.
  std::size_t read(char* buffer, std::size_t size);
  // Blocks until the child writes to its standard output or error; 0 once
  // every process that held them has ended.
  std::size_t read_output(char* buffer, std::size_t size);
  // False when the child no longer reads.
  bool write(const std::string& data);
  void close_input();
  // True once the child itself has ended, even while a process it started
  // still holds the channel open. Never blocks.
  bool ended();
  // Ends the child and every process it started.
  void terminate();
  // Waits for the child to end and says how it did: "exited with status 1",
  // "was killed by signal 11 (Segmentation fault)", "ended with exception
  // 0xC0000005 (access violation)".
  std::string wait();
  // Once waited for: how many processes other than the child still held
  // its channel or its standard output and error, and were ended.
  unsigned outlived() const;

 private:
  struct Handles;
  Handles* handles_;
};

// The worker's side of the channel, from the three words after "--worker".
class WorkerChannel {
 public:
  // Takes the channel named by the first two arguments and the note of the
  // third, and removes them; false when they name no channel. The channel
  // is kept from any process the library may start.
  bool open(std::vector<std::string>& arguments);
  // Blocks until the host writes; 0 once it no longer does.
  std::size_t read(char* buffer, std::size_t size);
  bool write(const std::string& data);
  // The descriptor or handle the worker writes to, for a crash handler
  // that can call nothing else.
  std::intptr_t output() const { return out_; }
  // What the host said it did to keep the worker from it, for
  // confine_worker().
  const std::string& confinement() const { return confinement_; }

 private:
  std::intptr_t in_ = -1;
  std::intptr_t out_ = -1;
  std::string confinement_;
};

// How a Windows exception code reads ("access violation"), or "" when it is
// not one of the processor's or runtime's usual ones.
const char* exception_code_name(unsigned long code);

}  // namespace host
