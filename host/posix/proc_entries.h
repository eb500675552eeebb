// What /proc says of the processes and threads on the system, for the
// census and for ending what escaped a worker's group.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace host {

// Calls `visit` with each number that names an entry of `folder` ("/proc":
// the processes; "/proc/self/task": this process's threads).
template <class Visit>
void for_each_number_in(const char* folder, Visit visit) {
  DIR* directory = opendir(folder);
  if (directory == nullptr) return;
  while (const dirent* entry = readdir(directory)) {
    char* end = nullptr;
    const long number = std::strtol(entry->d_name, &end, 10);
    if (end != entry->d_name && *end == '\0') visit(number);
  }
  closedir(directory);
}

// A process's parent and group from /proc/PID/stat: "PID (COMM) STATE PPID
// PGRP ...", where COMM may hold spaces and parentheses. False when it has
// gone, or has ended and only waits to be reaped (a zombie).
inline bool parent_and_group(long pid, long& parent, long& group) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
  std::FILE* file = std::fopen(path, "r");
  if (file == nullptr) return false;
  char line[512];
  const bool read = std::fgets(line, sizeof line, file) != nullptr;
  std::fclose(file);
  const char* after_name = read ? std::strrchr(line, ')') : nullptr;
  char state = 0;
  return after_name != nullptr &&
         std::sscanf(after_name + 1, " %c %ld %ld", &state, &parent, &group) == 3 && state != 'Z';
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
