// The calling thread's x87 control word, which decides how a block rounds
// and which exceptions trap.
#pragma once

#include <cstdint>

#include "x87.h"

namespace host {

// The control word's fields and masks, by the names of x87.h.
using x87::control_word;
using x87::kAllExceptionsMasked;
using x87::kInvalidMask;
using x87::kOverflowMask;
using x87::kReservedBit6;
using x87::kZeroDivideMask;
using x87::Precision;
using x87::Rounding;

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
