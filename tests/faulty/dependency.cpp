// A library that a block library depends on (DT_NEEDED natively, an
// imported DLL on Windows), with code of its own that the loader runs
// before the block's: a constructor, a DllMain. Not a block.
#include <cstdint>

#if defined(_WIN32)
extern "C" int __stdcall DllMainCRTStartup(void*, unsigned long, void*) {
  asm volatile("nop");
  return 1;
}
#define DEPENDENCY_EXPORT
#else
[[gnu::constructor]] static void run_at_load() { asm volatile("nop"); }
#define DEPENDENCY_EXPORT __attribute__((visibility("default")))
#endif

extern "C" DEPENDENCY_EXPORT void dependency_started() {}
