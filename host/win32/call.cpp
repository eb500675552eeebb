// 32-bit Windows: exports are called through the register-convention thunk,
// and a processor exception inside a call is turned into a recorded fault by
// a vectored handler that resumes the thunk's recovery path.
#include "call.h"

#include <malloc.h>
#include <windows.h>

#include <atomic>
#include <cstddef>

#include "call_i386_frame.h"

namespace host {
namespace {

// The call record of call_i386_frame.h.
struct RegisterCall {
  std::uint32_t eax_in;
  std::uint32_t edx_in;
  std::uint32_t eax_out;
  std::uint32_t ebx_out;
  std::uint32_t esi_out;
  std::uint32_t edi_out;
  std::uint32_t ebp_out;
  std::uint32_t esp_before;
  std::uint32_t esp_after;
  std::uint16_t cw_before;
  std::uint16_t cw_after;
  std::uint16_t sw_after;
  std::uint16_t tw_after;
  std::uint32_t frame;
  std::uint32_t faulted;
};
static_assert(offsetof(RegisterCall, eax_in) == CALL_EAX_IN &&
              offsetof(RegisterCall, edx_in) == CALL_EDX_IN &&
              offsetof(RegisterCall, eax_out) == CALL_EAX_OUT &&
              offsetof(RegisterCall, ebx_out) == CALL_EBX_OUT &&
              offsetof(RegisterCall, esi_out) == CALL_ESI_OUT &&
              offsetof(RegisterCall, edi_out) == CALL_EDI_OUT &&
              offsetof(RegisterCall, ebp_out) == CALL_EBP_OUT &&
              offsetof(RegisterCall, esp_before) == CALL_ESP_BEFORE &&
              offsetof(RegisterCall, esp_after) == CALL_ESP_AFTER &&
              offsetof(RegisterCall, cw_before) == CALL_CW_BEFORE &&
              offsetof(RegisterCall, cw_after) == CALL_CW_AFTER &&
              offsetof(RegisterCall, sw_after) == CALL_SW_AFTER &&
              offsetof(RegisterCall, tw_after) == CALL_TW_AFTER &&
              offsetof(RegisterCall, frame) == CALL_FRAME &&
              offsetof(RegisterCall, faulted) == CALL_FAULTED);

extern "C" void host_call_registers(const void* function, RegisterCall* call);
extern "C" void host_call_recover();

struct FaultCapture {
  RegisterCall* call = nullptr;
  DWORD code = 0;
  std::uintptr_t address = 0;
  std::uintptr_t resume = 0;
  std::uintptr_t data = 0;
};
thread_local FaultCapture active_capture;

x87::Exception fpu_exception_of(DWORD code) {
  switch (code) {
    case EXCEPTION_FLT_INVALID_OPERATION:
      return x87::Exception::invalid;
    case EXCEPTION_FLT_DENORMAL_OPERAND:
      return x87::Exception::denormal;
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
      return x87::Exception::zero_divide;
    case EXCEPTION_FLT_OVERFLOW:
      return x87::Exception::overflow;
    case EXCEPTION_FLT_UNDERFLOW:
      return x87::Exception::underflow;
    case EXCEPTION_FLT_INEXACT_RESULT:
      return x87::Exception::inexact;
    case EXCEPTION_FLT_STACK_CHECK:
      return x87::Exception::stack_check;
    default:
      return x87::Exception::none;
  }
}

Fault classify(DWORD code) {
  switch (code) {
    case EXCEPTION_FLT_DENORMAL_OPERAND:
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
    case EXCEPTION_FLT_INEXACT_RESULT:
    case EXCEPTION_FLT_INVALID_OPERATION:
    case EXCEPTION_FLT_OVERFLOW:
    case EXCEPTION_FLT_STACK_CHECK:
    case EXCEPTION_FLT_UNDERFLOW:
      return Fault::fpu_exception;
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_GUARD_PAGE:
    case EXCEPTION_STACK_OVERFLOW:
      return Fault::access_violation;
    default:
      return Fault::other;
  }
}

// The range watched for exceptions outside calls, and the first one seen.
std::atomic<std::uintptr_t> watched_begin{0}, watched_end{0};
std::atomic<bool> stray_seen{false};
StrayFault stray_fault;

void note_stray_fault(DWORD code, std::uintptr_t address) {
  if (address < watched_begin.load() || address >= watched_end.load()) return;
  if (!stray_seen.exchange(true)) stray_fault = {code, address};
}

LONG CALLBACK on_exception(EXCEPTION_POINTERS* exception) {
  FaultCapture& capture = active_capture;
  const DWORD code = exception->ExceptionRecord->ExceptionCode;
  // Only processor exceptions raised inside a call in progress on this
  // thread are recovered from; one elsewhere in the library is noted and
  // left to whoever handles it.
  if ((code & 0xF0000000u) != 0xC0000000u) return EXCEPTION_CONTINUE_SEARCH;
  if (capture.call == nullptr) {
    note_stray_fault(
        code, reinterpret_cast<std::uintptr_t>(exception->ExceptionRecord->ExceptionAddress));
    return EXCEPTION_CONTINUE_SEARCH;
  }
  capture.code = code;
  capture.address = reinterpret_cast<std::uintptr_t>(exception->ExceptionRecord->ExceptionAddress);
  if (code == EXCEPTION_ACCESS_VIOLATION && exception->ExceptionRecord->NumberParameters >= 2) {
    capture.data = exception->ExceptionRecord->ExceptionInformation[1];
  }
  CONTEXT* context = exception->ContextRecord;
  capture.resume = context->Eip;
  context->FloatSave.StatusWord &= ~0x80FFu;  // no pending exception on resume
  context->Ecx = reinterpret_cast<DWORD>(capture.call);
  context->Esp = capture.call->frame - 256;  // a sound stack, whatever the callee did
  context->Eip = reinterpret_cast<DWORD>(&host_call_recover);
  capture.call = nullptr;
  return EXCEPTION_CONTINUE_EXECUTION;
}

void install_handler_once() {
  static const PVOID handler = AddVectoredExceptionHandler(1, on_exception);
  (void)handler;
}

}  // namespace

void watch_for_stray_faults(std::uintptr_t begin, std::uintptr_t end) {
  install_handler_once();
  watched_begin = begin;
  watched_end = end;
}

std::optional<StrayFault> take_stray_fault() {
  if (!stray_seen.load()) return std::nullopt;
  const StrayFault fault = stray_fault;
  stray_seen = false;
  return fault;
}

void call_inside_guard(const void* calculate, const std::uint8_t* input, std::uint8_t* output) {
  // Through the thunk, which keeps the registers and finds its frame again
  // whatever the callee does; a fault goes to the capture of the call
  // around this one.
  RegisterCall call{};
  call.eax_in = reinterpret_cast<std::uint32_t>(input);
  call.edx_in = reinterpret_cast<std::uint32_t>(output);
  host_call_registers(calculate, &call);
}

CallRecord call_export(const void* function, Signature, std::uintptr_t first,
                       std::uintptr_t second) {
  install_handler_once();
  RegisterCall call{};
  call.eax_in = first;
  call.edx_in = second;
  FaultCapture& capture = active_capture;
  capture = FaultCapture{.call = &call};
  host_call_registers(function, &call);
  capture.call = nullptr;

  CallRecord record;
  record.control_word_before = call.cw_before;
  if (call.faulted != 0) {
    // A stack overflow used up the stack's guard page; without a new one the
    // next overflow on this thread could not be caught.
    if (capture.code == EXCEPTION_STACK_OVERFLOW) _resetstkoflw();
    record.fault = classify(capture.code);
    record.fpu_exception = fpu_exception_of(capture.code);
    record.fault_code = capture.code;
    record.fault_address = capture.address;
    record.resume_address = capture.resume;
    record.data_address = capture.data;
    record.control_word_after = call.cw_before;
    return record;
  }
  record.result = call.eax_out;
  record.control_word_after = call.cw_after;
  record.status_word_after = call.sw_after;
  record.tag_word_after = call.tw_after;
  const struct {
    const char* name;
    std::uint32_t after, canary;
  } saved[] = {{"EBX", call.ebx_out, CANARY_EBX},
               {"ESI", call.esi_out, CANARY_ESI},
               {"EDI", call.edi_out, CANARY_EDI},
               {"EBP", call.ebp_out, CANARY_EBP}};
  for (const auto& reg : saved) {
    if (reg.after == reg.canary) continue;
    if (!record.changed_registers.empty()) record.changed_registers += ' ';
    record.changed_registers += reg.name;
  }
  record.stack_delta = static_cast<std::int32_t>(call.esp_after - call.esp_before);
  return record;
}

}  // namespace host
