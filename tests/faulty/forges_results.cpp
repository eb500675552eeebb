// Calculate writes a block onto the worker's channel to the host
// (descriptor 4 natively) that claims to be results but is cut short: one
// row, its status, and no outputs. The host must read it as no results at
// all, and say so, rather than take a value from it.
#define FAULTY_CALCULATE
#include "faulty_block.h"

extern "C" long write(int, const void*, unsigned long);

extern "C" FAULTY_EXPORT void REGISTER_CALL Calculate(const std::uint8_t* inputs,
                                                      std::uint8_t* outputs) {
  faulty::percent_of(inputs, outputs);
  faulty::wait_for_fpu();
  // The mark, a length of 8, then "R", one row, one output, status 0.
  const char forged[] = "\x01\x08\x00\x00\x00R\x01\x00\x00\x00\x01\x00\x00";
  write(4, forged, sizeof forged - 1);
}
