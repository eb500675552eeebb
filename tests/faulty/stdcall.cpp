// Every export takes its parameters from the stack and removes them.
#define FAULTY_INPUT_NAME
#define FAULTY_OUTPUT_NAME
#define FAULTY_CALCULATE
#include "faulty_block.h"

extern "C" {

void __attribute__((stdcall)) InputName(std::uint32_t index, std::uint8_t* buffer) {
  if ((index & 0xFF) < 2) faulty::write_input_name(static_cast<std::uint8_t>(index), buffer);
}

void __attribute__((stdcall)) OutputName(std::uint32_t index, std::uint8_t* buffer) {
  if ((index & 0xFF) == 0) {
    buffer[0] = 1;
    buffer[1] = 'A';
  }
}

void __attribute__((stdcall)) Calculate(const std::uint8_t* inputs, std::uint8_t* outputs) {
  faulty::percent_of(inputs, outputs);
  faulty::wait_for_fpu();
}
}
