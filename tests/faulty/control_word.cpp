// Calculate sets its own precision and rounding and leaves them set.
#define FAULTY_CALCULATE
#include "faulty_block.h"

extern "C" FAULTY_EXPORT void REGISTER_CALL Calculate(const std::uint8_t* inputs,
                                                      std::uint8_t* outputs) {
  const std::uint16_t own_settings = 0x027F;  // 53-bit precision, all masked
  asm volatile("fldcw %0" : : "m"(own_settings));
  faulty::percent_of(inputs, outputs);
  faulty::wait_for_fpu();
}
