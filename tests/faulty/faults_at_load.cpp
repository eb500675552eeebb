// Loading reads address 0: a crash in DllMain or a constructor, before the
// host has called anything.
#define FAULTY_ENTRY
#include "faulty_block.h"

#if defined(_WIN32)
extern "C" int __stdcall DllMainCRTStartup(void*, unsigned long reason, void*) {
  if (reason == 1) asm volatile("movl 0, %%eax" ::: "eax", "memory");  // DLL_PROCESS_ATTACH
  return 1;
}
#else
[[gnu::constructor]] static void fault_at_load() {
  asm volatile("movl 0, %%eax" ::: "eax", "memory");
}
#endif
