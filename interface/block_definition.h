// What a block folder writes: its pin names and its formula.
//
// A block's `block.h` defines `struct Block` with its pin names, usually by
// deriving from block::StandardPins<input count>, and
//   static block::Extended formula(block::Inputs e);
// and the shared export code turns it into the seven exports. The formula is
// written as its steps, one operation per statement: each step is one x87
// instruction rounded under the caller's settings, and the build forbids the
// compiler to regroup or rewrite them. Constants are written as extended
// literals (100.0L, not 100): an integer would be converted at run time
// wherever floating-point exceptions are kept observable, through the stack.
#pragma once

#include <array>

#include "block_contract.h"

namespace block {

// The x87 extended value; long double is this format on every target here.
using Extended = long double;
static_assert(sizeof(Extended) >= kExtendedSize && __LDBL_MANT_DIG__ == 64 &&
                  __LDBL_MAX_EXP__ == 16384,
              "long double must be the x87 80-bit format");

// A long double at any address, so that a slot of an area is loaded and
// stored as exactly its 10 bytes (fldt / fstpt), never as sizeof(long double).
using UnalignedExtended [[gnu::aligned(1), gnu::may_alias]] = long double;

void pin_name_longer_than_allowed();  // never defined: reached only in error
void pin_name_not_ascii();            // never defined: reached only in error

// A pin's short string as constant data of the library.
struct PinName {
  std::uint8_t length = 0;
  char chars[kLongestPinName] = {};

  constexpr PinName() = default;

  constexpr PinName(const char* text) {
    while (text[length] != '\0') {
      if (length == kLongestPinName) pin_name_longer_than_allowed();
      if (static_cast<unsigned char>(text[length]) > 0x7F) pin_name_not_ascii();
      chars[length] = text[length];
      ++length;
    }
  }
};

// Inputs named E and their zero-based index ("E0", "E1", ...), and the one
// output named "A".
template <std::size_t input_count>
struct StandardPins {
  static constexpr std::array<PinName, input_count> inputs = [] {
    std::array<PinName, input_count> names{};
    for (std::size_t pin = 0; pin < input_count; ++pin) {
      char text[5] = {'E'};
      std::size_t at = 1;
      if (pin >= 100) text[at++] = static_cast<char>('0' + pin / 100);
      if (pin >= 10) text[at++] = static_cast<char>('0' + pin / 10 % 10);
      text[at] = static_cast<char>('0' + pin % 10);
      names[pin] = PinName{text};
    }
    return names;
  }();
  static constexpr std::array<PinName, 1> outputs = {PinName{"A"}};
};

// The caller's input area: input i at bytes 10*i .. 10*i+9. Indexing loads
// that one value, so a formula reads only the inputs it names.
class Inputs {
 public:
  explicit Inputs(const std::uint8_t* area) : area_(area) {}

  Extended operator[](std::size_t pin) const {
    return *reinterpret_cast<const UnalignedExtended*>(area_ + kAreaStride * pin);
  }

 private:
  const std::uint8_t* area_;
};

}  // namespace block
