// Not a fault: a block without inputs, a constant source. Legal, and every
// check must cope with an empty input area.
#define FAULTY_NUM_INPUTS
#define FAULTY_INPUT_NAME
#define FAULTY_CALCULATE
#include "faulty_block.h"

extern "C" {

FAULTY_EXPORT std::uint8_t REGISTER_CALL NumInputs() { return 0; }

FAULTY_EXPORT void REGISTER_CALL InputName(std::uint32_t, std::uint8_t*) {}

FAULTY_EXPORT void REGISTER_CALL Calculate(const std::uint8_t*, std::uint8_t* outputs) {
  faulty::store(outputs, 1.5L);
  faulty::wait_for_fpu();
}
}
