// The result stored as a 12-byte long double, two bytes past the output.
#define FAULTY_CALCULATE
#include "faulty_block.h"

extern "C" FAULTY_EXPORT void REGISTER_CALL Calculate(const std::uint8_t* inputs,
                                                      std::uint8_t* outputs) {
  const long double q = faulty::load(inputs + 10) / 100;
  const long double result = faulty::load(inputs) * q;
  __builtin_memcpy(outputs, &result, 12);
  faulty::wait_for_fpu();
}
