// Loading never returns: DllMain or a constructor that waits forever.
#define FAULTY_ENTRY
#include "faulty_block.h"

#if defined(_WIN32)
extern "C" int __stdcall DllMainCRTStartup(void*, unsigned long reason, void*) {
  while (reason == 1) asm volatile("pause" ::: "memory");  // DLL_PROCESS_ATTACH
  return 1;
}
#else
[[gnu::constructor]] static void hang_at_load() {
  while (true) asm volatile("pause" ::: "memory");
}
#endif
