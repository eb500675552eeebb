// The seven exports of a block library, built once per block over the
// `Block` of that block's folder (its `block.h` is on the include path).
#include <iterator>

#include "block.h"
#include "block_definition.h"

#if defined(_WIN32)
#define BLOCK_EXPORT  // the module definition file lists the exports
#else
#define BLOCK_EXPORT __attribute__((visibility("default")))
#endif

namespace {

using block::Count;
using block::PinIndexRegister;
using block::PinName;

static_assert(std::size(Block::outputs) == 1,
              "Calculate stores the formula's one result as output 0");
static_assert(std::size(Block::inputs) <= 255 && std::size(Block::outputs) <= 255);

// Copies the short string of pin `index` (n + 1 bytes) or, for an index
// without a pin, leaves the buffer as it is.
template <std::size_t pin_count>
void write_pin_name(const std::array<PinName, pin_count>& names, PinIndexRegister index_register,
                    std::uint8_t* buffer) {
  const auto index = static_cast<std::uint8_t>(index_register & 0xFF);
  if (index >= pin_count) return;
  const PinName& name = names[index];
  buffer[0] = name.length;
  for (std::uint8_t i = 0; i < name.length; ++i)
    buffer[1 + i] = static_cast<std::uint8_t>(name.chars[i]);
}

}  // namespace

extern "C" {

BLOCK_EXPORT Count BLOCK_CALL NumInputs() { return std::size(Block::inputs); }

BLOCK_EXPORT Count BLOCK_CALL NumOutputs() { return std::size(Block::outputs); }

BLOCK_EXPORT void BLOCK_CALL InputName(PinIndexRegister index, std::uint8_t* buffer) {
  write_pin_name(Block::inputs, index, buffer);
}

BLOCK_EXPORT void BLOCK_CALL OutputName(PinIndexRegister index, std::uint8_t* buffer) {
  write_pin_name(Block::outputs, index, buffer);
}

BLOCK_EXPORT void BLOCK_CALL SimStart() {}

BLOCK_EXPORT void BLOCK_CALL SimStop() {}

BLOCK_EXPORT void BLOCK_CALL Calculate(const std::uint8_t* input_area, std::uint8_t* output_area) {
  *reinterpret_cast<block::UnalignedExtended*>(output_area) =
      Block::formula(block::Inputs{input_area});
  // A pending unmasked exception traps at the store, before it writes; the
  // wait makes sure none is left pending for the caller's next FPU use.
  asm volatile("fwait" ::: "memory");
}

}  // extern "C"

#if defined(_WIN32)
// The loader's entry point; a block has nothing to set up or tear down.
extern "C" int __stdcall DllMainCRTStartup(void*, unsigned long, void*) { return 1; }
#endif
