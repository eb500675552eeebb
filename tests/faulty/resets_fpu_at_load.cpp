// Loading resets the x87 unit (as some runtimes' start-up code does) and so
// the loading thread's control word: a host that set its own loses it.
#define FAULTY_ENTRY
#include "faulty_block.h"

#if defined(_WIN32)
extern "C" int __stdcall DllMainCRTStartup(void*, unsigned long, void*) {
  asm volatile("fninit");
  return 1;
}
#else
[[gnu::constructor]] static void reset_fpu_at_load() { asm volatile("fninit"); }
#endif
