// The pin index compared in the whole register, not in AL alone.
#define FAULTY_INPUT_NAME
#include "faulty_block.h"

extern "C" FAULTY_EXPORT void REGISTER_CALL InputName(std::uint32_t index, std::uint8_t* buffer) {
  if (index < 2) faulty::write_input_name(static_cast<std::uint8_t>(index), buffer);
}
