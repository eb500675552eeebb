// NumInputs reads from address 0: the library's fault, which no check may
// pass over and no command may take for a count of 0.
#define FAULTY_NUM_INPUTS
#include "faulty_block.h"

extern "C" FAULTY_EXPORT std::uint8_t REGISTER_CALL NumInputs() {
  std::uint8_t count;
  asm volatile("movb 0, %0" : "=r"(count));
  return count;
}
