/*
 * Takes snapshots of process and thread state by asking the system afresh on each call. Nothing is
 * stored here, so a caller finds a change by comparing two results. The Windows and native
 * branches define the same three functions, while the thread probe is shared.
 */
#include "load_effects.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <fstream>
#include <string>
#include <thread>

#include "fpu.h"

namespace host {

ThreadStartSettings new_thread_settings() {
  ThreadStartSettings settings;
  // The join makes the thread's write through the reference complete before settings is returned.
  std::thread([&] { settings = {current_control_word(), current_mxcsr()}; }).join();
  return settings;
}

#if defined(_WIN32)

std::uint64_t committed_memory() {
  std::uint64_t committed = 0;
  MEMORY_BASIC_INFORMATION region{};
  for (const char* at = nullptr;
       VirtualQuery(at, &region, sizeof region) == sizeof region && region.RegionSize != 0;
       at = static_cast<const char*>(region.BaseAddress) + region.RegionSize) {
    // MEM_PRIVATE leaves out mapped files and loaded images.
    if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) committed += region.RegionSize;
  }
  return committed;
}

unsigned open_standard_streams() {
  const DWORD streams[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  unsigned open = 0;
  for (unsigned i = 0; i < 3; ++i) {
    const HANDLE handle = GetStdHandle(streams[i]);
    DWORD flags = 0;
    // A handle value can outlive its handle, so the system is asked about it too.
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE &&
        GetHandleInformation(handle, &flags) != 0) {
      open |= 1u << i;
    }
  }
  return open;
}

bool descriptor_free() { return true; }  // handles run out only with memory

#else

bool descriptor_free() {
  const int descriptor = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (descriptor >= 0) close(descriptor);
  // On failure close was skipped, so errno is still the one open set.
  return descriptor >= 0 || (errno != EMFILE && errno != ENFILE);
}

std::uint64_t committed_memory() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // The figure is in kB: "VmData: 1234 kB" gives 1234 * 1024 = 1263616, as stoull skips the
    // blanks and stops at the unit.
    if (line.rfind("VmData:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
  }
  return 0;
}

unsigned open_standard_streams() {
  unsigned open = 0;
  for (int descriptor = 0; descriptor < 3; ++descriptor) {
    // With only descriptor 1 closed the result is 1 | 4 = 5.
    if (fcntl(descriptor, F_GETFD) != -1) open |= 1u << descriptor;
  }
  return open;
}

#endif

}  // namespace host
