// Windows: from the system's list of processes, each with its parent and
// its threads, which a toolhelp snapshot is made of: read in one call,
// where walking a snapshot costs Wine's server requests for every entry.
#include <windows.h>
// After windows.h, which it needs.
#include <winternl.h>

#include <vector>

#include "process_census.h"

namespace host {
namespace {

bool counting_the_job = false;

using QuerySystemInformation = NTSTATUS(NTAPI*)(SYSTEM_INFORMATION_CLASS, PVOID, ULONG, PULONG);
constexpr NTSTATUS kInfoLengthMismatch = static_cast<NTSTATUS>(0xC0000004);

// The list of processes, in `list` (8-byte units, as its entries are
// aligned); false where the system gives none.
bool read_process_list(std::vector<ULONGLONG>& list) {
  static const auto query = reinterpret_cast<QuerySystemInformation>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQuerySystemInformation")));
  if (query == nullptr) return false;
  if (list.empty()) list.resize(64 * 1024);
  while (true) {
    ULONG needed = 0;
    const NTSTATUS status = query(SystemProcessInformation, list.data(),
                                  static_cast<ULONG>(list.size() * sizeof list[0]), &needed);
    if (status >= 0) return true;
    if (status != kInfoLengthMismatch) return false;
    // Room for the processes that may start before the next try.
    list.resize(list.size() * 2 + needed / sizeof list[0]);
  }
}

}  // namespace

void count_all_descendants() { counting_the_job = true; }

ProcessCensus take_census() {
  ProcessCensus census;
  const DWORD self = GetCurrentProcessId();
  std::vector<ULONGLONG> list;
  if (!read_process_list(list)) return census;
  const auto* entry = reinterpret_cast<const unsigned char*>(list.data());
  while (true) {
    const auto& process = *reinterpret_cast<const SYSTEM_PROCESS_INFORMATION*>(entry);
    const auto id = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(process.UniqueProcessId));
    const auto parent =
        static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(process.InheritedFromUniqueProcessId));
    if (id == self) census.threads = process.NumberOfThreads;
    census.processes += parent == self && id != self;
    if (process.NextEntryOffset == 0) break;
    entry += process.NextEntryOffset;
  }
  // A worker's job holds everything it started, however far removed, and
  // the worker itself.
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION job{};
  if (counting_the_job &&
      QueryInformationJobObject(nullptr, JobObjectBasicAccountingInformation, &job, sizeof job,
                                nullptr) &&
      job.ActiveProcesses > census.processes + 1) {
    census.processes = job.ActiveProcesses - 1;
  }
  return census;
}

}  // namespace host
