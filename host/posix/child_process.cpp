// Native Linux: the child is /proc/self/exe, cloned into user and PID
// namespaces of its own where the kernel allows it, in a session of its
// own, the channel on descriptors 3 and 4.
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <stdexcept>

#include "proc_entries.h"
#include "worker.h"

extern char** environ;

namespace host {
namespace {

constexpr int kChildChannelIn = 3;
constexpr int kChildChannelOut = 4;

// A process that escaped a worker may hold the other end of its pipes open
// for ever, and write to them without pause: once the worker has been
// waited for, a read ends when nothing more has come for a moment, and in
// any case soon after.
constexpr auto kQuietMoment = std::chrono::milliseconds(100);
constexpr auto kLongestDrain = std::chrono::seconds(1);

using Clock = std::chrono::steady_clock;

// When the child was waited for, in ticks of Clock; 0 while it runs.
using AbandonedAt = std::atomic<Clock::rep>;

// Blocks until there is something to read; 0 at the end, or once
// `abandoned` is set and the drain above is over.
std::size_t read_from(int descriptor, char* buffer, std::size_t size,
                      const AbandonedAt* abandoned = nullptr) {
  while (true) {
    const Clock::rep since = abandoned != nullptr ? abandoned->load() : 0;
    if (since != 0 && Clock::now() - Clock::time_point(Clock::duration(since)) > kLongestDrain) {
      return 0;
    }
    pollfd ready{descriptor, POLLIN, 0};
    const int events =
        poll(&ready, 1,
             abandoned != nullptr
                 ? static_cast<int>(
                       std::chrono::duration_cast<std::chrono::milliseconds>(kQuietMoment).count())
                 : -1);
    if (events < 0 && errno == EINTR) continue;
    if (events < 0) return 0;
    if (events == 0) {
      if (abandoned->load() != 0) return 0;
      continue;
    }
    const ssize_t got = ::read(descriptor, buffer, size);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return 0;
  }
}

bool write_to(int descriptor, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size() && descriptor >= 0) {
    const ssize_t wrote = ::write(descriptor, data.data() + done, data.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    done += static_cast<std::size_t>(wrote);
  }
  return done == data.size();
}

// Above the descriptors the child is given: with one of this process's
// standard streams closed, a new pipe would take its number, and the child
// would find it replaced by the one put there before it.
int above_child_descriptors(int descriptor) {
  if (descriptor > kChildChannelOut) return descriptor;
  const int moved = fcntl(descriptor, F_DUPFD_CLOEXEC, kChildChannelOut + 1);
  close(descriptor);
  if (moved < 0) throw std::runtime_error("cannot make a pipe");
  return moved;
}

struct Pipe {
  int read = -1, write = -1;
  Pipe() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe");
    read = above_child_descriptors(ends[0]);
    write = above_child_descriptors(ends[1]);
  }
};

// The workers running now, each the leader of its own session. Held while
// a worker starts, so that nothing looking for escaped processes takes a
// worker that is still starting for one.
std::mutex workers_mutex;
std::set<pid_t> running_workers;

// Every process but this one that holds a pipe whose inode is one of
// `pipes`, as /proc numbers it: any process may have been handed one.
template <class Visit>
void for_each_holder(const std::set<ino_t>& pipes, Visit visit) {
  const long self = getpid();
  const OpenFolder proc(AT_FDCWD, "/proc");
  for_each_number_in(proc, [&](long pid, const char*) {
    if (pid == self) return;
    char path[32];
    std::snprintf(path, sizeof path, "%ld/fd", pid);
    const OpenFolder descriptors(proc.descriptor(), path);
    bool holds = false;
    for_each_number_in(descriptors, [&](long, const char* descriptor) {
      char target[64];
      const ssize_t length =
          readlinkat(descriptors.descriptor(), descriptor, target, sizeof target - 1);
      unsigned long inode = 0;
      if (length > 0 && (target[length] = '\0', std::sscanf(target, "pipe:[%lu]", &inode) == 1)) {
        holds = holds || pipes.count(static_cast<ino_t>(inode)) != 0;
      }
    });
    if (holds) visit(pid);
  });
}

// What escaped a worker and outlived it is ended, however it escaped: this
// process adopts what its workers' descendants leave behind when they end
// (being a child subreaper), and so ends every child that is not a worker;
// and it ends every process that still holds one of the worker's pipes.
// Returns how many held a pipe.
unsigned end_escaped_processes(const std::set<ino_t>& pipes) {
  const std::lock_guard lock(workers_mutex);
  const pid_t self = getpid();
  // Numbers from /proc name processes to kill only where /proc numbers
  // them as this process does.
  if (proc_number_of_self() != self) return 0;
  if (!has_no_child()) {
    const OpenFolder proc(AT_FDCWD, "/proc");
    for_each_number_in(proc, [&](long pid, const char*) {
      long parent = 0, group = 0;
      if (parent_and_group(proc, pid, parent, group) && parent == self &&
          running_workers.count(static_cast<pid_t>(pid)) == 0) {
        kill(static_cast<pid_t>(pid), SIGKILL);
        waitpid(static_cast<pid_t>(pid), nullptr, 0);
      }
    });
  }
  unsigned holders = 0;
  for_each_holder(pipes, [&](long pid) {
    ++holders;
    kill(static_cast<pid_t>(pid), SIGKILL);
  });
  return holders;
}

ino_t inode_of(int descriptor) {
  struct stat status {};
  return fstat(descriptor, &status) == 0 ? status.st_ino : 0;
}

// The ways of starting a worker, the most confined first. In a PID
// namespace of its own the worker cannot name blockhost, and whatever it
// starts ends with it; the user namespace is what lets a user who is not
// root make one. The first way the system allows is kept.
struct Start {
  int namespaces;
  const char* held;
};
constexpr Start kStarts[] = {
    {CLONE_NEWUSER | CLONE_NEWPID, "user and PID namespaces of its own"},
    {CLONE_NEWPID, "a PID namespace of its own"},  // for root, where user namespaces are refused
    {0, ""},
};
// Under workers_mutex: the first way still tried, and why the ways before
// it were refused.
std::size_t first_start = 0;
std::string refused_starts;

// What a cloned child needs, all made before the clone: between clone and
// exec it may call nothing that allocates or locks.
struct ChildPlan {
  int captured, to_child, from_child;
  int status;  // the step that failed and its errno; closed by exec
  int ending;  // in a PID namespace: how the worker ended
  bool maps_ids;
  char uid_map[32], gid_map[32];
  char* const* argv;
};

enum Step : int { setting_up, starting };

[[noreturn]] void give_up(const ChildPlan& plan, Step step) {
  const int failure[2] = {step, errno};
  (void)!::write(plan.status, failure, sizeof failure);
  _exit(127);
}

bool write_whole(const char* path, const char* text) {
  const int file = open(path, O_WRONLY | O_CLOEXEC);
  if (file < 0) return false;
  const auto length = static_cast<ssize_t>(std::strlen(text));
  const bool wrote = ::write(file, text, static_cast<std::size_t>(length)) == length;
  close(file);
  return wrote;
}

[[noreturn]] void run_worker_program(const ChildPlan& plan) {
  const int nothing = open("/dev/null", O_RDONLY);
  if (nothing < 0) give_up(plan, starting);
  dup2(nothing, STDIN_FILENO);
  if (nothing == STDIN_FILENO) fcntl(nothing, F_SETFD, 0);
  dup2(plan.captured, STDOUT_FILENO);
  dup2(plan.captured, STDERR_FILENO);
  dup2(plan.to_child, kChildChannelIn);
  dup2(plan.from_child, kChildChannelOut);
  execve("/proc/self/exe", plan.argv, environ);
  give_up(plan, starting);
}

// The first process of a PID namespace ignores every signal its own
// namespace sends it, its own included, and so could not crash or abort
// the way a worker must be able to: it stays a small first process that
// runs the worker as its child, holds nothing of blockhost's but the pipe
// it tells the worker's end on, and ends with it, which ends everything
// left in the namespace.
[[noreturn]] void run_namespace(const ChildPlan& plan) {
  const long worker = syscall(SYS_clone, SIGCHLD, nullptr, nullptr, nullptr, nullptr);
  if (worker == 0) run_worker_program(plan);
  if (worker < 0) give_up(plan, starting);
  constexpr int kept = 0;
  dup2(plan.ending, kept);
  if (syscall(SYS_close_range, kept + 1, ~0u, 0u) != 0) {
    for (int descriptor = kept + 1; descriptor < 65536; ++descriptor) close(descriptor);
  }
  int status = 0;
  pid_t ended;
  while ((ended = waitpid(-1, &status, 0)) != worker) {
    if (ended < 0 && errno != EINTR) _exit(0);
  }
  (void)!::write(kept, &status, sizeof status);
  _exit(0);
}

[[noreturn]] void become_worker(const ChildPlan& plan, bool own_pid_namespace) {
  // In a user namespace of its own the worker keeps the user and group it
  // had: the maps give it its own IDs and no others.
  if (plan.maps_ids && !(write_whole("/proc/self/setgroups", "deny") &&
                         write_whole("/proc/self/uid_map", plan.uid_map) &&
                         write_whole("/proc/self/gid_map", plan.gid_map))) {
    give_up(plan, setting_up);
  }
  // No controlling terminal, and no group shared with blockhost.
  setsid();
  if (own_pid_namespace) run_namespace(plan);
  run_worker_program(plan);
}

// What the worker is told of its confinement: what held, a newline, and
// what the system refused.
std::string confinement_note(std::size_t used) {
  std::string missing;
  if (used > 0) {
    missing = std::string(kStarts[used].namespaces != 0 ? "no user namespace"
                                                        : "no user or PID namespace") +
              " (" + refused_starts + ")";
  }
  return std::string(kStarts[used].held) + "\n" + missing;
}

// Starts "blockhost --worker IN OUT NOTE arguments..." the first way the
// system allows, from `first_start` on, with the channel and the capture
// given; under workers_mutex. Returns its process ID, or -1 with errno set.
pid_t start_worker(const std::vector<std::string>& arguments, int captured, int to_child,
                   int from_child, int ending) {
  ChildPlan plan{captured, to_child, from_child, -1, ending, false, {}, {}, nullptr};
  std::snprintf(plan.uid_map, sizeof plan.uid_map, "%u %u 1", geteuid(), geteuid());
  std::snprintf(plan.gid_map, sizeof plan.gid_map, "%u %u 1", getegid(), getegid());
  for (std::size_t used = first_start; used < std::size(kStarts); ++used) {
    std::vector<std::string> words = {"blockhost", "--worker", std::to_string(kChildChannelIn),
                                      std::to_string(kChildChannelOut), confinement_note(used)};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    plan.argv = argv.data();
    const Pipe status;
    plan.status = status.write;
    const int namespaces = kStarts[used].namespaces;
    plan.maps_ids = (namespaces & CLONE_NEWUSER) != 0;
    const long pid = syscall(SYS_clone, namespaces | SIGCHLD, nullptr, nullptr, nullptr, nullptr);
    if (pid == 0) become_worker(plan, (namespaces & CLONE_NEWPID) != 0);
    int failure[2] = {setting_up, errno};
    close(status.write);
    const bool failed = pid > 0 && ::read(status.read, failure, sizeof failure) > 0;
    close(status.read);
    if (pid > 0 && !failed) return static_cast<pid_t>(pid);
    if (pid > 0) waitpid(static_cast<pid_t>(pid), nullptr, 0);
    errno = failure[1];
    if (namespaces == 0 || failure[0] != setting_up) return -1;
    if (!refused_starts.empty()) refused_starts += "; ";
    refused_starts += std::string(namespaces & CLONE_NEWUSER ? "user" : "PID") +
                      " namespace refused: " + std::strerror(errno);
    first_start = used + 1;
  }
  return -1;
}

}  // namespace

struct ChildProcess::Handles {
  pid_t pid = -1;
  int input = -1;    // the channel to the child, our end
  int channel = -1;  // the channel from the child, our end
  int output = -1;   // the child's standard output and error, our end
  bool waited = false;
  AbandonedAt abandoned{0};  // when the child was waited for
  std::string ending;
  int ending_pipe = -1;  // where the first process of its namespace tells how it ended
  unsigned outlived = 0;
};

ChildProcess::ChildProcess(const std::vector<std::string>& arguments) : handles_(new Handles) {
  // A child that ends while we write to it must not end us with SIGPIPE.
  static const bool ignoring_sigpipe = [] { return signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();
  (void)ignoring_sigpipe;
  static const bool adopting = [] { return prctl(PR_SET_CHILD_SUBREAPER, 1) == 0; }();
  (void)adopting;
  // Not dumpable: a worker of the same user (or one that was root) may not
  // open this process's memory or descriptors through /proc.
  static const bool hidden = [] { return prctl(PR_SET_DUMPABLE, 0) == 0; }();
  (void)hidden;
  const Pipe to_child, from_child, captured, ending;
  int error = 0;
  {
    const std::lock_guard lock(workers_mutex);
    handles_->pid =
        start_worker(arguments, captured.write, to_child.read, from_child.write, ending.write);
    error = errno;
    if (handles_->pid > 0) running_workers.insert(handles_->pid);
  }
  close(ending.write);
  handles_->ending_pipe = ending.read;
  close(to_child.read);
  close(from_child.write);
  close(captured.write);
  handles_->input = to_child.write;
  handles_->channel = from_child.read;
  handles_->output = captured.read;
  if (handles_->pid <= 0) {
    close(handles_->input), close(handles_->channel), close(handles_->output);
    close(handles_->ending_pipe);
    delete handles_;
    throw std::runtime_error(std::string("cannot start a worker process: ") + std::strerror(error));
  }
}

ChildProcess::~ChildProcess() {
  terminate();
  wait();
  close_input();
  close(handles_->channel);
  close(handles_->output);
  close(handles_->ending_pipe);
  delete handles_;
}

std::size_t ChildProcess::read(char* buffer, std::size_t size) {
  return read_from(handles_->channel, buffer, size, &handles_->abandoned);
}

std::size_t ChildProcess::read_output(char* buffer, std::size_t size) {
  return read_from(handles_->output, buffer, size, &handles_->abandoned);
}

bool ChildProcess::write(const std::string& data) { return write_to(handles_->input, data); }

void ChildProcess::close_input() {
  if (handles_->input >= 0) close(handles_->input);
  handles_->input = -1;
}

bool ChildProcess::ended() {
  if (handles_->waited) return true;
  // Looked at without reaping, so that wait() still says how it ended.
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(handles_->pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == handles_->pid;
}

void ChildProcess::terminate() {
  // The whole group, before the child is reaped: while any of it lives,
  // the group's number cannot be given to another process.
  if (!handles_->waited) kill(-handles_->pid, SIGKILL);
}

std::string ChildProcess::wait() {
  if (handles_->waited) return handles_->ending;
  // What the child started dies with it, whichever way it ended: its group
  // is ended once it has ended, but before it is reaped, while the group's
  // number is still its own.
  siginfo_t ended{};
  while (waitid(P_PID, static_cast<id_t>(handles_->pid), &ended, WEXITED | WNOWAIT) < 0 &&
         errno == EINTR) {
  }
  kill(-handles_->pid, SIGKILL);
  int status = 0;
  while (waitpid(handles_->pid, &status, 0) < 0 && errno == EINTR) {
  }
  // In a PID namespace the child is its first process, which ran the
  // worker and says how it ended, unless it was itself killed first.
  int worker_status = 0;
  if (::read(handles_->ending_pipe, &worker_status, sizeof worker_status) == sizeof worker_status) {
    status = worker_status;
  }
  {
    const std::lock_guard lock(workers_mutex);
    running_workers.erase(handles_->pid);
  }
  handles_->outlived = end_escaped_processes(
      {inode_of(handles_->input), inode_of(handles_->channel), inode_of(handles_->output)});
  handles_->waited = true;
  handles_->abandoned = Clock::now().time_since_epoch().count();
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS) {
    // The worker's filter ends it so at a call that could reach blockhost.
    handles_->ending =
        "was killed by signal 31 (Bad system call): the worker's filter refused a system call "
        "that could reach blockhost";
  } else if (WIFSIGNALED(status)) {
    const int signal_number = WTERMSIG(status);
    handles_->ending = "was killed by signal " + std::to_string(signal_number) + " (" +
                       strsignal(signal_number) + ")";
  } else {
    handles_->ending = "exited with status " + std::to_string(WEXITSTATUS(status));
  }
  return handles_->ending;
}

unsigned ChildProcess::outlived() const { return handles_->outlived; }

bool WorkerChannel::open(std::vector<std::string>& arguments) {
  if (arguments.size() < 2) return false;
  char* end = nullptr;
  const long in = std::strtol(arguments[0].c_str(), &end, 10);
  if (*end != '\0') return false;
  const long out = std::strtol(arguments[1].c_str(), &end, 10);
  if (*end != '\0' || fcntl(static_cast<int>(in), F_GETFD) < 0 ||
      fcntl(static_cast<int>(out), F_GETFD) < 0) {
    return false;
  }
  // Not passed on to a program the library runs.
  fcntl(static_cast<int>(in), F_SETFD, FD_CLOEXEC);
  fcntl(static_cast<int>(out), F_SETFD, FD_CLOEXEC);
  in_ = in, out_ = out;
  confinement_ = arguments.size() > 2 ? arguments[2] : "";
  arguments.erase(arguments.begin(),
                  arguments.begin() + std::min<std::size_t>(3, arguments.size()));
  return true;
}

std::size_t WorkerChannel::read(char* buffer, std::size_t size) {
  return read_from(static_cast<int>(in_), buffer, size);
}

bool WorkerChannel::write(const std::string& data) {
  return write_to(static_cast<int>(out_), data);
}

}  // namespace host

namespace host {

// Natively the host learns the signal from the worker's exit status, and
// the default action of a crash signal prints nothing.
void report_crashes_to_host(const WorkerChannel&) {}

}  // namespace host
