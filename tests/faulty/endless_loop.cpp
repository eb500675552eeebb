// Calculate never returns. It waits rather than spins: the host finds both
// only by the time limit, and a spinning call would hold a CPU of the suite
// for every second of that limit (the libraries that hang at load and at
// unload spin).
#define FAULTY_CALCULATE
#include "faulty_block.h"
#include "system_calls.h"

extern "C" FAULTY_EXPORT void REGISTER_CALL Calculate(const std::uint8_t*, std::uint8_t*) {
  for (;;) faulty::sleep_milliseconds(1000);
}
