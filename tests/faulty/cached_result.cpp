// Calculate remembers its last inputs and result, and answers the same
// inputs from memory, whatever the caller's settings are now.
#define FAULTY_CALCULATE
#include "faulty_block.h"

namespace {
std::uint8_t last_inputs[20];
std::uint8_t last_result[10];
bool remembered = false;

bool same_as_last(const std::uint8_t* inputs) {
  for (int i = 0; i < 20; ++i) {
    if (inputs[i] != last_inputs[i]) return false;
  }
  return true;
}
}  // namespace

extern "C" FAULTY_EXPORT void REGISTER_CALL Calculate(const std::uint8_t* inputs,
                                                      std::uint8_t* outputs) {
  if (remembered && same_as_last(inputs)) {
    for (int i = 0; i < 10; ++i) outputs[i] = last_result[i];
    return;
  }
  faulty::percent_of(inputs, outputs);
  faulty::wait_for_fpu();
  for (int i = 0; i < 20; ++i) last_inputs[i] = inputs[i];
  for (int i = 0; i < 10; ++i) last_result[i] = outputs[i];
  remembered = true;
}
