// The result stored as a 12-byte long double: the value and two bytes of
// padding past the output. (Written out, since a compiler may copy a long
// double's value bytes alone.)
#define FAULTY_CALCULATE
#include "faulty_block.h"

extern "C" FAULTY_EXPORT void REGISTER_CALL Calculate(const std::uint8_t* inputs,
                                                      std::uint8_t* outputs) {
  faulty::percent_of(inputs, outputs);
  faulty::wait_for_fpu();
  volatile std::uint8_t* padding = outputs + 10;
  padding[0] = 0;
  padding[1] = 0;
}
