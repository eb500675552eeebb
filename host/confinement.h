// What keeps a worker from reaching blockhost: the library runs in it, and
// must not end, stop, trace or outlive the process that reports on it.
// The host sets up what it can as it starts the worker (namespaces, a job,
// a token); the worker adds what a process can only do to itself (a system
// call filter, its capabilities dropped) before any library code runs.
#pragma once

#include <string>

namespace host {

// Called by a worker before it loads anything. `from_host` is what the host
// said it set up (ChildProcess passes it to WorkerChannel); what the worker
// adds and what the system refused are kept for worker_confinement().
void confine_worker(const std::string& from_host);

struct Confinement {
  std::string held;     // what keeps the worker from blockhost here
  std::string missing;  // what this system does not give, and why; empty when nothing
};

// The account confine_worker() kept, for check's `confinement` row.
Confinement worker_confinement();

}  // namespace host
