// The percentage regrouped: (E0 x E1) / 100 in place of E0 x (E1 / 100).
#define FAULTY_CALCULATE
#include "faulty_block.h"

extern "C" FAULTY_EXPORT void REGISTER_CALL Calculate(const std::uint8_t* inputs,
                                                      std::uint8_t* outputs) {
  const long double product = faulty::load(inputs) * faulty::load(inputs + 10);
  faulty::store(outputs, product / 100);
  faulty::wait_for_fpu();
}
