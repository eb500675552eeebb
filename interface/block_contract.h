// The contract between a simulation host and a block library.
//
// A block library exports exactly the seven functions below, by name and under
// the ordinals in kExports, and nothing else. The host owns every buffer that
// crosses; a block reads the input area, writes the output area and the name
// buffer, and keeps nothing from one call to the next.
//
// Binary convention on 32-bit x86: parameters in registers, the first in EAX
// (a pin index in AL alone; the upper 24 bits are leftovers of the caller),
// the second in EDX; a count comes back in AL. Nothing is passed on or removed
// from the stack; EBX, ESI, EDI and EBP are preserved; the x87 stack is empty
// on entry and on return. On x86_64 the same parameter lists use the
// platform's C convention.
#pragma once

#include <cstddef>
#include <cstdint>

#include "x87.h"

#if defined(__i386__)
#define BLOCK_CALL __attribute__((regparm(3)))
#elif defined(__x86_64__)
#define BLOCK_CALL
#else
#error "blocks compute with the x87 unit: build for i386 or x86_64"
#endif

namespace block {

// Number of pins, answered in the low byte of the result register.
using Count = std::uint8_t;

// A pin index arrives in the low byte of a 32-bit register whose upper bits
// carry no meaning; the block reads the low byte alone.
using PinIndexRegister = std::uint32_t;

// The x87 80-bit double-extended format: 64-bit significand with explicit
// integer bit, then 15-bit biased exponent and sign, little-endian.
constexpr std::size_t kExtendedSize = x87::kExtendedSize;

// Input and output areas pack extended values with this stride, no gaps.
constexpr std::size_t kAreaStride = kExtendedSize;

// A short string: byte 0 holds the length n, bytes 1..n the ASCII characters,
// no terminator. Exactly n + 1 bytes are written. A name is never longer
// than this, the promise hosts that pass 3-byte buffers rely on, unless the
// block declares a longer limit of its own (at most 255).
constexpr std::size_t kLongestPinName = 2;

struct ExportedFunction {
  const char* name;
  unsigned ordinal;
};

// Every export with its ordinal; the linker definitions list the same.
inline constexpr ExportedFunction kExports[] = {
    {"OutputName", 1}, {"InputName", 2}, {"Calculate", 3}, {"NumOutputs", 4},
    {"NumInputs", 5},  {"SimStop", 6},   {"SimStart", 7},
};

using NumInputsFn = Count BLOCK_CALL();
using NumOutputsFn = Count BLOCK_CALL();
using NameFn = void BLOCK_CALL(PinIndexRegister index, std::uint8_t* buffer);
using NotifyFn = void BLOCK_CALL();
using CalculateFn = void BLOCK_CALL(const std::uint8_t* input_area, std::uint8_t* output_area);

}  // namespace block

extern "C" {

// Number of input pins. Same answer on every call.
block::Count BLOCK_CALL NumInputs();

// Number of output pins. Same answer on every call.
block::Count BLOCK_CALL NumOutputs();

// Writes the short string naming input `index` into `buffer`; for an index
// without an input (up to 255) writes nothing at all.
void BLOCK_CALL InputName(block::PinIndexRegister index, std::uint8_t* buffer);

// Writes the short string naming output `index` into `buffer`; for an index
// without an output writes nothing at all.
void BLOCK_CALL OutputName(block::PinIndexRegister index, std::uint8_t* buffer);

// Run-start notification. Does nothing; may come at any time, any number of
// times.
void BLOCK_CALL SimStart();

// Run-stop notification. Does nothing; may come at any time, any number of
// times.
void BLOCK_CALL SimStop();

// Reads the inputs its formula uses from `input_area`, computes each step
// rounded once under the caller's x87 precision and rounding control, stores
// every output into `output_area`, then waits for the FPU so that an
// exception the caller unmasked is raised here, before returning. Reads and
// changes no control word; checks neither pointers nor values.
void BLOCK_CALL Calculate(const std::uint8_t* input_area, std::uint8_t* output_area);
}
