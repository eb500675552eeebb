#include "call.h"

namespace host {

const char* fpu_exception_name(FpuException exception) {
  switch (exception) {
    case FpuException::none:
      return "no exception";
    case FpuException::invalid:
      return "invalid operation";
    case FpuException::denormal:
      return "denormal operand";
    case FpuException::zero_divide:
      return "division by zero";
    case FpuException::overflow:
      return "overflow";
    case FpuException::underflow:
      return "underflow";
    case FpuException::inexact:
      return "inexact result";
    case FpuException::stack_check:
      return "x87 stack fault";
    case FpuException::unknown:
      break;
  }
  return "floating-point exception";
}

}  // namespace host
