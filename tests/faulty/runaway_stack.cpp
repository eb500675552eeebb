// Calculate pushes until the stack runs out.
#define FAULTY_CALCULATE
#include "faulty_block.h"

extern "C" FAULTY_EXPORT void REGISTER_CALL Calculate(const std::uint8_t*, std::uint8_t*) {
  asm volatile("1:\n\tpush %0\n\tjmp 1b" : : "r"(std::uintptr_t{0}));
}
