#include "call.h"

#include <cstdio>

namespace host {

const char* fpu_exception_name(FpuException exception) {
  switch (exception) {
    case FpuException::none:
      return "no exception";
    case FpuException::invalid:
    case FpuException::denormal:
    case FpuException::zero_divide:
    case FpuException::overflow:
    case FpuException::underflow:
    case FpuException::inexact:
      return x87_exception_of(exception).description;
    case FpuException::stack_check:
      return "x87 stack fault";
    case FpuException::unknown:
      break;
  }
  return "floating-point exception";
}

std::string fault_name(const CallRecord& record) {
  if (record.fault == Fault::fpu_exception) {
    return std::string(fpu_exception_name(record.fpu_exception)) + " raised";
  }
  if (record.stack_overflowed()) return "stack overflow";
  if (record.fault == Fault::access_violation) return "access violation";
  char text[48];
  std::snprintf(text, sizeof text, "processor exception 0x%X",
                static_cast<unsigned>(record.fault_code));
  return text;
}

}  // namespace host
