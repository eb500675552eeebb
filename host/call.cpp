#include "call.h"

#include <cstdio>

namespace host {

std::string fault_name(const CallRecord& record) {
  if (record.fault == Fault::fpu_exception) {
    return std::string(x87::description_of(record.fpu_exception)) + " raised";
  }
  if (record.stack_overflowed()) return "stack overflow";
  if (record.fault == Fault::access_violation) return "access violation";
  char text[48];
  std::snprintf(text, sizeof text, "processor exception 0x%X",
                static_cast<unsigned>(record.fault_code));
  return text;
}

}  // namespace host
