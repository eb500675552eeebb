// A child process running this same program, reached through pipes: the
// host keeps library code out of its own process by running it in one.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace host {

class ChildProcess {
 public:
  // Starts this program with `arguments` (after the program name). The
  // child's standard input and output are pipes to this process; its
  // standard error goes nowhere, so that nothing a crashing library or its
  // runtime prints reaches the terminal.
  explicit ChildProcess(const std::vector<std::string>& arguments);
  ~ChildProcess();  // ends the child if it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Blocks until the child writes; 0 once its output is closed.
  std::size_t read(char* buffer, std::size_t size);
  // False when the child no longer reads.
  bool write(const std::string& data);
  void close_input();
  void terminate();
  // Waits for the child to end and says how it did: "exited with status 1",
  // "was killed by signal 11 (Segmentation fault)", "ended with exception
  // 0xC0000005 (access violation)".
  std::string wait();

 private:
  struct Handles;
  Handles* handles_;
};

// How a Windows exception code reads ("access violation"), or "" when it is
// not one of the processor's or runtime's usual ones.
const char* exception_code_name(unsigned long code);

}  // namespace host
