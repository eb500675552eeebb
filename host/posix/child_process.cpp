// Native Linux: the child is /proc/self/exe started with posix_spawn.
#include "child_process.h"

#include <signal.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "worker.h"

extern char** environ;

namespace host {

struct ChildProcess::Handles {
  pid_t pid = -1;
  int input = -1;   // the child's standard input, our end
  int output = -1;  // the child's standard output, our end
  bool waited = false;
  std::string ending;
};

ChildProcess::ChildProcess(const std::vector<std::string>& arguments) : handles_(new Handles) {
  // A child that ends while we write to it must not end us with SIGPIPE.
  static const bool ignoring_sigpipe = [] { return signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();
  (void)ignoring_sigpipe;
  int to_child[2], from_child[2];
  if (pipe2(to_child, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe");
  if (pipe2(from_child, O_CLOEXEC) != 0) {
    close(to_child[0]), close(to_child[1]);
    throw std::runtime_error("cannot make a pipe");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> words = {"blockhost"};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const int error =
      posix_spawn(&handles_->pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(to_child[0]);
  close(from_child[1]);
  handles_->input = to_child[1];
  handles_->output = from_child[0];
  if (error != 0) {
    close(handles_->input), close(handles_->output);
    delete handles_;
    throw std::runtime_error(std::string("cannot start a worker process: ") + std::strerror(error));
  }
}

ChildProcess::~ChildProcess() {
  if (!handles_->waited) {
    terminate();
    wait();
  }
  close_input();
  if (handles_->output >= 0) close(handles_->output);
  delete handles_;
}

std::size_t ChildProcess::read(char* buffer, std::size_t size) {
  while (true) {
    const ssize_t got = ::read(handles_->output, buffer, size);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return 0;
  }
}

bool ChildProcess::write(const std::string& data) {
  std::size_t done = 0;
  while (done < data.size() && handles_->input >= 0) {
    const ssize_t wrote = ::write(handles_->input, data.data() + done, data.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    done += static_cast<std::size_t>(wrote);
  }
  return done == data.size();
}

void ChildProcess::close_input() {
  if (handles_->input >= 0) close(handles_->input);
  handles_->input = -1;
}

void ChildProcess::terminate() {
  if (!handles_->waited) kill(handles_->pid, SIGKILL);
}

std::string ChildProcess::wait() {
  if (handles_->waited) return handles_->ending;
  int status = 0;
  while (waitpid(handles_->pid, &status, 0) < 0 && errno == EINTR) {
  }
  handles_->waited = true;
  if (WIFSIGNALED(status)) {
    const int signal_number = WTERMSIG(status);
    handles_->ending = "was killed by signal " + std::to_string(signal_number) + " (" +
                       strsignal(signal_number) + ")";
  } else {
    handles_->ending = "exited with status " + std::to_string(WEXITSTATUS(status));
  }
  return handles_->ending;
}

}  // namespace host

namespace host {

// Natively the host learns the signal from the worker's exit status, and
// the default action of a crash signal prints nothing.
void report_crashes_to_host() {}

}  // namespace host
