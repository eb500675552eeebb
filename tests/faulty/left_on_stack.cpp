// Calculate returns with the constant 1 still on the x87 stack.
#define FAULTY_CALCULATE
#include "faulty_block.h"

extern "C" FAULTY_EXPORT void REGISTER_CALL Calculate(const std::uint8_t* inputs,
                                                      std::uint8_t* outputs) {
  const long double q = faulty::load(inputs + 10) / 100;
  faulty::store(outputs, faulty::load(inputs) * q);
  asm volatile("fld1\n\tfwait" ::: "memory");
}
