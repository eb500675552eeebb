// The calling thread's x87 control word, which decides how a block rounds
// and which exceptions trap.
#pragma once

#include <cstdint>

namespace host {

enum class Precision : std::uint16_t { bits24 = 0x0000, bits53 = 0x0200, bits64 = 0x0300 };
enum class Rounding : std::uint16_t { nearest = 0x0000, down = 0x0400, up = 0x0800, zero = 0x0C00 };

constexpr std::uint16_t kAllExceptionsMasked = 0x003F;
constexpr std::uint16_t kInvalidMask = 0x0001;
constexpr std::uint16_t kZeroDivideMask = 0x0004;
constexpr std::uint16_t kOverflowMask = 0x0008;
constexpr std::uint16_t kReservedBit6 = 0x0040;  // reads back as set whatever was written

constexpr std::uint16_t control_word(Precision precision, Rounding rounding,
                                     std::uint16_t masks = kAllExceptionsMasked) {
  return static_cast<std::uint16_t>(static_cast<std::uint16_t>(precision) |
                                    static_cast<std::uint16_t>(rounding) | masks | kReservedBit6);
}

inline std::uint16_t current_control_word() {
  std::uint16_t word;
  asm volatile("fnstcw %0" : "=m"(word));
  return word;
}

inline void load_control_word(std::uint16_t word) {
  asm volatile("fnclex\n\tfldcw %0" : : "m"(word));
}

// The SSE control and status register, which a library's start-up code
// may change as well.
inline std::uint32_t current_mxcsr() {
  std::uint32_t word;
  asm volatile("stmxcsr %0" : "=m"(word));
  return word;
}

inline void load_mxcsr(std::uint32_t word) { asm volatile("ldmxcsr %0" : : "m"(word)); }

class ScopedMxcsr {
 public:
  explicit ScopedMxcsr(std::uint32_t word) : saved_(current_mxcsr()) { load_mxcsr(word); }
  ~ScopedMxcsr() { load_mxcsr(saved_); }
  ScopedMxcsr(const ScopedMxcsr&) = delete;
  ScopedMxcsr& operator=(const ScopedMxcsr&) = delete;

 private:
  std::uint32_t saved_;
};

// Puts a control word in force on this thread for the scope's lifetime.
class ScopedControlWord {
 public:
  explicit ScopedControlWord(std::uint16_t word) : saved_(current_control_word()) {
    load_control_word(word);
  }
  ~ScopedControlWord() { load_control_word(saved_); }
  ScopedControlWord(const ScopedControlWord&) = delete;
  ScopedControlWord& operator=(const ScopedControlWord&) = delete;

 private:
  std::uint16_t saved_;
};

}  // namespace host
