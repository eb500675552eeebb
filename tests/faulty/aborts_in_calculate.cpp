// Calculate ends the process the way a runtime does when it finds its heap
// damaged: natively SIGABRT, on Windows the heap-corruption status. No fault
// capture can turn that into a recorded fault; only the worker ends. With
// ABORTS_ON_NEGATIVE only for a negative E0, and otherwise A = E0 x (E1 /
// 100): the rows around the one that ended the worker have results.
#define FAULTY_CALCULATE
#include "faulty_block.h"

#if defined(ABORTS_ON_NEGATIVE)
#define RESULT_UNLESS_NEGATIVE(inputs, outputs) \
  if (!(faulty::load(inputs) < 0)) {            \
    faulty::percent_of(inputs, outputs);        \
    faulty::wait_for_fpu();                     \
    return;                                     \
  }
#else
#define RESULT_UNLESS_NEGATIVE(inputs, outputs)
#endif

#if defined(_WIN32)
extern "C" __declspec(dllimport) int __stdcall TerminateProcess(void*, unsigned);

extern "C" void REGISTER_CALL Calculate(const std::uint8_t* inputs, std::uint8_t* outputs) {
  RESULT_UNLESS_NEGATIVE(inputs, outputs)
  TerminateProcess(reinterpret_cast<void*>(-1), 0xC0000374);  // the current process
}
#else
extern "C" FAULTY_EXPORT void REGISTER_CALL Calculate(const std::uint8_t* inputs,
                                                      std::uint8_t* outputs) {
  RESULT_UNLESS_NEGATIVE(inputs, outputs)
  long pid;
  asm volatile("syscall" : "=a"(pid) : "a"(39) : "rcx", "r11", "memory");  // getpid
  asm volatile("syscall" ::"a"(62), "D"(pid), "S"(6)
               : "rcx", "r11", "memory");  // kill(pid, SIGABRT)
}
#endif
