// What /proc says of the processes and threads on the system, for the
// census and for ending what escaped a worker's group. Scans of /proc run
// after every check and every worker, over every process on the system:
// entries are read with the system's calls into buffers of their own, and
// opened relative to an open /proc, without a path walked for each.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace host {

// An open folder, closed when it goes; -1 where it cannot be opened.
class OpenFolder {
 public:
  OpenFolder(int at, const char* path)
      : descriptor_(openat(at, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  ~OpenFolder() {
    if (descriptor_ >= 0) close(descriptor_);
  }
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;
  int descriptor() const { return descriptor_; }

 private:
  int descriptor_;
};

// Calls `visit` with each number that names an entry of `folder` and the
// entry's name ("/proc": the processes; "/proc/self/task": this process's
// threads; "/proc/PID/fd": a process's descriptors).
template <class Visit>
void for_each_number_in(const OpenFolder& folder, Visit visit) {
  if (folder.descriptor() < 0) return;
  alignas(dirent64) char entries[16384];
  ssize_t length;
  while ((length = getdents64(folder.descriptor(), entries, sizeof entries)) > 0) {
    for (ssize_t at = 0; at < length;) {
      const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
      at += entry->d_reclen;
      char* end = nullptr;
      const long number = std::strtol(entry->d_name, &end, 10);
      if (end != entry->d_name && *end == '\0') visit(number, entry->d_name);
    }
  }
}

template <class Visit>
void for_each_number_in(const char* path, Visit visit) {
  for_each_number_in(OpenFolder(AT_FDCWD, path), visit);
}

// A process's parent and group from /proc/PID/stat ("PID (COMM) STATE PPID
// PGRP ...", where COMM may hold spaces and parentheses), `proc` the open
// /proc. False when it has gone, or has ended and only waits to be reaped
// (a zombie).
inline bool parent_and_group(const OpenFolder& proc, long pid, long& parent, long& group) {
  char path[32];
  std::snprintf(path, sizeof path, "%ld/stat", pid);
  const int file = openat(proc.descriptor(), path, O_RDONLY | O_CLOEXEC);
  if (file < 0) return false;
  char line[512];
  const ssize_t length = read(file, line, sizeof line - 1);
  close(file);
  if (length <= 0) return false;
  line[length] = '\0';
  const char* after_name = std::strrchr(line, ')');
  char state = 0;
  return after_name != nullptr &&
         std::sscanf(after_name + 1, " %c %ld %ld", &state, &parent, &group) == 3 && state != 'Z';
}

// Whether this process has no child at all, running or ended: then no
// process has it for its parent, and /proc need not be read through for
// one. The system's own answer, in one call; a child being reaped at that
// moment has ended, and is not counted.
inline bool has_no_child() {
  siginfo_t child{};
  return waitid(P_ALL, 0, &child, WEXITED | WNOHANG | WNOWAIT | __WALL) != 0 && errno == ECHILD;
}

// This process's number as /proc gives it ("/proc/self" links to it),
// which differs from getpid() in a PID namespace under the one /proc shows.
inline long proc_number_of_self() {
  char target[32];
  const ssize_t length = readlink("/proc/self", target, sizeof target - 1);
  if (length <= 0) return getpid();
  target[length] = '\0';
  return std::strtol(target, nullptr, 10);
}

}  // namespace host
