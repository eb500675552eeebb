// What a library's code at load can leave behind that the loaded library's
// file does not show: the settings a new thread starts with, memory
// committed, the standard streams closed. Each is taken before and after
// loading, and any change is what was seen.
#pragma once

#include <cstdint>

namespace host {

// The x87 control word and MXCSR that a thread started now begins with,
// before it runs anything of its own (on Windows after every loaded DLL's
// entry point has been told of it).
struct ThreadStartSettings {
  std::uint16_t control_word = 0;
  std::uint32_t mxcsr = 0;
  bool operator==(const ThreadStartSettings&) const = default;
};
ThreadStartSettings new_thread_settings();

// The process's private memory committed now, in bytes: natively the
// private writable mappings (VmData), on Windows the committed private
// pages.
std::uint64_t committed_memory();

// Whether the process can still open a file: natively false once every
// file descriptor it may have is in use.
bool descriptor_free();

// Which of standard input, output and error (bits 0, 1, 2) are open.
unsigned open_standard_streams();

}  // namespace host
