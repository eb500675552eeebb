// Calculate uses EBX as scratch without saving it.
#define FAULTY_CALCULATE
#include "faulty_block.h"

extern "C" FAULTY_EXPORT void REGISTER_CALL Calculate(const std::uint8_t* inputs,
                                                      std::uint8_t* outputs) {
  faulty::percent_of(inputs, outputs);
  faulty::wait_for_fpu();
  asm volatile(".byte 0xBB, 0x00, 0x00, 0x00, 0x00");  // mov $0, %ebx, unseen by the compiler
}
