// A sound block but for a line printed through the C runtime's buffered
// standard output in its first Calculate call, as a left-over debug print
// does: the line waits in the runtime's buffer until it is flushed.
#define FAULTY_CALCULATE
#include "faulty_block.h"

extern "C" {
#if defined(_WIN32)
__declspec(dllimport)
#endif
    int printf(const char*, ...);

FAULTY_EXPORT void REGISTER_CALL Calculate(const std::uint8_t* inputs, std::uint8_t* outputs) {
  if (faulty::first_call()) printf("Calculate called\n");
  faulty::percent_of(inputs, outputs);
  faulty::wait_for_fpu();
}
}
