// The second input read where a 16-byte aligned layout would put it.
#define FAULTY_CALCULATE
#include "faulty_block.h"

extern "C" FAULTY_EXPORT void REGISTER_CALL Calculate(const std::uint8_t* inputs,
                                                      std::uint8_t* outputs) {
  const long double q = faulty::load(inputs + 16) / 100;
  faulty::store(outputs, faulty::load(inputs) * q);
  faulty::wait_for_fpu();
}
