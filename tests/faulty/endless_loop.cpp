// Calculate never returns.
#define FAULTY_CALCULATE
#include "faulty_block.h"

extern "C" FAULTY_EXPORT void REGISTER_CALL Calculate(const std::uint8_t*, std::uint8_t*) {
  for (;;) asm volatile("");
}
