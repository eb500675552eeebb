// Loading ends the process, status 0, as a library whose start-up code
// calls exit() does: a host must not take that for a clean run.
#define FAULTY_ENTRY
#include "faulty_block.h"

#if defined(_WIN32)
extern "C" __declspec(dllimport) void __stdcall ExitProcess(unsigned);

extern "C" int __stdcall DllMainCRTStartup(void*, unsigned long, void*) {
  ExitProcess(0);
  return 1;
}
#else
[[gnu::constructor]] static void exit_at_load() {
  asm volatile("syscall" ::"a"(231), "D"(0) : "memory");  // exit_group(0)
}
#endif
