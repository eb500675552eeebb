// Calculate returns with the constant 1 still on the x87 stack.
#define FAULTY_CALCULATE
#include "faulty_block.h"

extern "C" FAULTY_EXPORT void REGISTER_CALL Calculate(const std::uint8_t* inputs,
                                                      std::uint8_t* outputs) {
  faulty::percent_of(inputs, outputs);
  asm volatile("fld1\n\tfwait" ::: "memory");
}
