// Linux: from /proc, the threads in this process's task list and the
// processes whose parent is this one or whose group it leads. In a PID
// namespace of its own a worker is process 1 to itself, while /proc (the
// system's) numbers every process as the system does: each number compared
// is the one /proc gives.
#include "process_census.h"

#include <sys/prctl.h>
#include <unistd.h>

#include "proc_entries.h"

namespace host {

ProcessCensus take_census() {
  ProcessCensus census;
  for_each_number_in("/proc/self/task", [&](long, const char*) { ++census.threads; });
  const bool leads_group = getpgrp() == getpid();
  // A group it leads may hold processes that are not its children.
  if (!leads_group && has_no_child()) return census;
  const long self = proc_number_of_self();
  const OpenFolder proc(AT_FDCWD, "/proc");
  for_each_number_in(proc, [&](long pid, const char*) {
    long parent = 0, group = 0;
    if (pid != self && parent_and_group(proc, pid, parent, group) &&
        (parent == self || (leads_group && group == self))) {
      ++census.processes;
    }
  });
  return census;
}

void count_all_descendants() {
  // Orphans of the processes it started come to this process rather than
  // to the system's first process, and so still have it as their parent.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
}

}  // namespace host
