// A sound block whose steps are bound through an indirect function: the
// loader runs the library's resolver as it relocates it (IRELATIVE), code
// at load that could pick other steps on another machine. With
// INDIRECT_CALCULATE, Calculate itself is the indirect function: its
// resolver runs when the export is bound. Natively only.
#define FAULTY_CALCULATE
#include "faulty_block.h"

namespace {
using Steps = void(const std::uint8_t*, std::uint8_t*);
void sound_steps(const std::uint8_t* inputs, std::uint8_t* outputs) {
  faulty::percent_of(inputs, outputs);
  faulty::wait_for_fpu();
}
}  // namespace

extern "C" {
Steps* resolve_steps() { return &sound_steps; }

#if defined(INDIRECT_CALCULATE)
FAULTY_EXPORT void REGISTER_CALL Calculate(const std::uint8_t*, std::uint8_t*)
    __attribute__((ifunc("resolve_steps")));
#else
void chosen_steps(const std::uint8_t*, std::uint8_t*) __attribute__((ifunc("resolve_steps")));

FAULTY_EXPORT void REGISTER_CALL Calculate(const std::uint8_t* inputs, std::uint8_t* outputs) {
  chosen_steps(inputs, outputs);
}
#endif
}
