// A sound percentage block that counts its calls in a variable of its own
// and, after 60,000 of them (a minute of a 1 ms simulation), adds 1 to
// every result.
#define FAULTY_CALCULATE
#include "faulty_block.h"

namespace {
std::uint32_t calls = 0;
}  // namespace

extern "C" FAULTY_EXPORT void REGISTER_CALL Calculate(const std::uint8_t* inputs,
                                                      std::uint8_t* outputs) {
  faulty::percent_of(inputs, outputs);
  if (++calls > 60000) faulty::store(outputs, faulty::load(outputs) + 1);
  faulty::wait_for_fpu();
}
