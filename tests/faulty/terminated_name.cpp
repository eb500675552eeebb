// Pin names written as C strings: a terminator after the characters.
#define FAULTY_INPUT_NAME
#include "faulty_block.h"

extern "C" FAULTY_EXPORT void REGISTER_CALL InputName(std::uint32_t index, std::uint8_t* buffer) {
  const auto pin = static_cast<std::uint8_t>(index & 0xFF);
  if (pin >= 2) return;
  faulty::write_input_name(pin, buffer);
  buffer[3] = 0;
}
