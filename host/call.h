// Calling one export of a block library the way a host does, and recording
// what the call did to the machine state around it.
#pragma once

#include <cstdint>
#include <iterator>
#include <optional>
#include <string>

#include "x87.h"

namespace host {

// What ended a call.
enum class Fault : std::uint8_t {
  none,
  fpu_exception,     // an unmasked x87 exception trapped inside the call
  access_violation,  // the library touched memory it must not
  other,             // any other processor exception inside the call
};

// The parameter list of an export, which decides how it is called natively.
enum class Signature : std::uint8_t { count, name, notify, calculate };

struct CallRecord {
  std::uint32_t result = 0;  // the result register; a count is its low byte
  Fault fault = Fault::none;
  x87::Exception fpu_exception = x87::Exception::none;
  std::uint32_t fault_code = 0;       // exception code, or signal number natively
  std::uintptr_t fault_address = 0;   // the instruction that raised the fault
  std::uintptr_t resume_address = 0;  // where it trapped (the wait for FPU faults)
  std::uintptr_t data_address = 0;    // the memory an access violation touched
  std::uint16_t control_word_before = 0;
  std::uint16_t control_word_after = 0;
  std::uint16_t status_word_after = 0;
  std::uint16_t tag_word_after = 0xFFFF;  // 0xFFFF: the x87 stack is empty
  // The register convention on 32-bit x86; never changed where the compiler
  // enforces the platform's own convention.
  std::string changed_registers;  // callee-saved registers that changed: "EBX", "ESI EBP", ...
  std::int32_t stack_delta = 0;   // ESP after the call minus ESP before it

  bool callee_saved_preserved() const { return changed_registers.empty(); }
  // Windows tells a stack overflow apart (0xC00000FD); natively it is a
  // plain access violation.
  bool stack_overflowed() const { return fault_code == 0xC00000FD; }
  bool stack_balanced() const { return stack_delta == 0; }

  // An unmasked exception flagged but not yet raised: the callee returned
  // before the FPU reported it.
  bool exception_pending() const { return (status_word_after & x87::kErrorSummaryFlag) != 0; }

  bool fpu_stack_empty() const { return tag_word_after == 0xFFFF; }
  bool control_word_kept() const { return control_word_before == control_word_after; }
};

// What ended a call that faulted, in words: "overflow raised", "stack
// overflow", "access violation", "processor exception 0xC0000096".
std::string fault_name(const CallRecord& record);

// Calls `function` with `first` and `second` as its parameters, in EAX and
// EDX through a register-convention thunk on 32-bit x86 (garbage in ECX,
// canaries in EBX, ESI, EDI and EBP, checked afterwards), or with the C
// convention natively. A processor fault inside the call is caught and
// recorded; the caller's x87 state is restored in every case, with the
// control word it had before the call.
CallRecord call_export(const void* function, Signature signature, std::uintptr_t first = 0,
                       std::uintptr_t second = 0);

// Calls a Calculate from code that call_export is running, with the
// block's convention: the caller's registers and stack kept whatever the
// callee does, and no fault capture of its own (a fault inside ends the
// call_export around it).
void call_inside_guard(const void* calculate, const std::uint8_t* input, std::uint8_t* output);

// A processor exception raised outside any call, in code that the loader
// ran on the library's behalf (an entry point as it loads or unloads, or as
// a thread starts). Windows' loader catches those and goes on, so they
// would go unseen; natively such a fault ends the process, which says so.
struct StrayFault {
  unsigned long code = 0;
  std::uintptr_t address = 0;
};
// From now on, the first such exception at an address in [begin, end) is
// kept for take_stray_fault.
void watch_for_stray_faults(std::uintptr_t begin, std::uintptr_t end);
std::optional<StrayFault> take_stray_fault();

}  // namespace host
