// Pin names holding control bytes, a terminal's escape sequence among them:
// a host prints them escaped, never as they are.
#define FAULTY_INPUT_NAME
#include "faulty_block.h"

extern "C" FAULTY_EXPORT void REGISTER_CALL InputName(std::uint32_t index, std::uint8_t* buffer) {
  const auto pin = static_cast<std::uint8_t>(index & 0xFF);
  if (pin >= 2) return;
  faulty::write_input_name(pin, buffer);
  if (pin == 0) {
    buffer[1] = 0x1B;  // ESC [: where a terminal's control sequences begin
    buffer[2] = '[';
  }
}
