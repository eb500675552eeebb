// Windows: the worker finds out what holds for itself. Its job (one
// process at most) and its token (low integrity) were set up by the host;
// whether the system enforces the token it learns by trying to open
// blockhost's process the way a library would to end it. Wine grants that,
// and says who it is.
#include <windows.h>
// After windows.h, which it needs.
#include <winternl.h>

#include "confinement.h"

namespace host {
namespace {

Confinement account;

// The process that started this one, as the system records it (what a
// toolhelp snapshot names as the parent): asked of this process alone,
// where a snapshot is walked process by process, each a request to Wine's
// server.
DWORD parent_process_id() {
  using QueryInformationProcess = NTSTATUS(NTAPI*)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);
  const auto query = reinterpret_cast<QueryInformationProcess>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryInformationProcess")));
  PROCESS_BASIC_INFORMATION basic{};
  if (query == nullptr ||
      query(GetCurrentProcess(), ProcessBasicInformation, &basic, sizeof basic, nullptr) < 0) {
    return 0;
  }
  return static_cast<DWORD>(basic.InheritedFromUniqueProcessId);
}

bool in_job_of_one_process() {
  JOBOBJECT_BASIC_LIMIT_INFORMATION limits{};
  BOOL in_job = FALSE;
  return IsProcessInJob(GetCurrentProcess(), nullptr, &in_job) && in_job &&
         QueryInformationJobObject(nullptr, JobObjectBasicLimitInformation, &limits, sizeof limits,
                                   nullptr) &&
         (limits.LimitFlags & JOB_OBJECT_LIMIT_ACTIVE_PROCESS) != 0 &&
         limits.ActiveProcessLimit == 1;
}

// What a library would open blockhost's process with to end, stop or
// change it.
bool can_reach(DWORD process_id) {
  const HANDLE process = OpenProcess(
      PROCESS_TERMINATE | PROCESS_SUSPEND_RESUME | PROCESS_VM_WRITE | PROCESS_VM_OPERATION, FALSE,
      process_id);
  if (process == nullptr) return false;
  CloseHandle(process);
  return true;
}

bool under_wine() {
  const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

void add(std::string& list, const std::string& item) { list += (list.empty() ? "" : ", ") + item; }

}  // namespace

void confine_worker(const std::string& from_host) {
  const std::size_t split = from_host.find('\n');
  const std::string token = from_host.substr(0, split);  // empty: none
  std::string held, missing = split == std::string::npos ? "" : from_host.substr(split + 1);
  const bool limited = in_job_of_one_process();
  const DWORD parent = parent_process_id();
  const bool reachable = parent != 0 && can_reach(parent);
  if (limited) add(held, "a job of one process");
  if (!token.empty()) add(held, token);
  const std::string system = under_wine() ? "Wine" : "this system";
  if (!limited && reachable) {
    add(missing, system +
                     " enforces neither the job's limit of one process nor the token: the worker "
                     "could start processes, and open blockhost's process to end, suspend or "
                     "write to it");
  } else if (!limited) {
    add(missing, system +
                     " does not enforce the job's limit of one process: the worker could start "
                     "processes");
  } else if (reachable) {
    add(missing, system +
                     " does not enforce the token: the worker could open blockhost's process to "
                     "end, suspend or write to it");
  }
  if (parent != 0 && !reachable && !held.empty()) {
    held += ": it cannot open blockhost's process to end, suspend or write to it";
  }
  account = {held, missing};
}

Confinement worker_confinement() { return account; }

}  // namespace host
