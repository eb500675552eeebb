// A sound block but for a Windows entry point that does more than return
// TRUE, chosen by what the build defines:
//   WRITES_FILE        writes a file as the process attaches
//   THREAD_PRECISION   sets 24-bit precision in every thread that starts
//   COMMITS_MEMORY     commits 256 MiB as the process attaches
// Natively COMMITS_MEMORY runs in a constructor.
#define FAULTY_ENTRY
#include "faulty_block.h"

#if defined(_WIN32)
extern "C" {
__declspec(dllimport) void* __stdcall CreateFileA(const char*, unsigned long, unsigned long, void*,
                                                  unsigned long, unsigned long, void*);
__declspec(dllimport) int __stdcall WriteFile(void*, const void*, unsigned long, unsigned long*,
                                              void*);
__declspec(dllimport) int __stdcall CloseHandle(void*);
__declspec(dllimport) void* __stdcall VirtualAlloc(void*, unsigned long, unsigned long,
                                                   unsigned long);
}
#else
extern "C" void* mmap(void*, unsigned long, int, int, int, long);
#endif

namespace {

constexpr unsigned long kCommitted = 256ul << 20;

void at_load() {
#if defined(WRITES_FILE)
#if defined(_WIN32)
  constexpr unsigned long kGenericWrite = 0x40000000, kCreateAlways = 2;
  void* file = CreateFileA("faulty_entry_point_wrote.txt", kGenericWrite, 0, nullptr, kCreateAlways,
                           0, nullptr);
  unsigned long wrote = 0;
  WriteFile(file, "ran", 3, &wrote, nullptr);
  CloseHandle(file);
#endif
#elif defined(COMMITS_MEMORY)
#if defined(_WIN32)
  constexpr unsigned long kCommitReserve = 0x3000, kReadWrite = 0x04;
  VirtualAlloc(nullptr, kCommitted, kCommitReserve, kReadWrite);
#else
  constexpr int kReadWrite = 3, kPrivateAnonymous = 0x02 | 0x20;
  mmap(nullptr, kCommitted, kReadWrite, kPrivateAnonymous, -1, 0);
#endif
#endif
}

}  // namespace

#if defined(_WIN32)
extern "C" int __stdcall DllMainCRTStartup(void*, unsigned long reason, void*) {
  constexpr unsigned long kProcessAttach = 1, kThreadAttach = 2;
  if (reason == kProcessAttach) at_load();
#if defined(THREAD_PRECISION)
  if (reason == kThreadAttach) {
    const std::uint16_t precision24 = 0x007F;
    asm volatile("fldcw %0" : : "m"(precision24));
  }
#else
  (void)kThreadAttach;
#endif
  return 1;
}
#else
[[gnu::constructor]] static void run_at_load() { at_load(); }
#endif
