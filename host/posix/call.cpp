// Native Linux x86_64: exports are called with the C convention; a SIGFPE,
// SIGSEGV, SIGBUS or SIGILL inside a call is caught and recorded.
#include "call.h"

#include <setjmp.h>
#include <signal.h>
#include <ucontext.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "block_contract.h"

namespace host {
namespace {

struct FaultCapture {
  bool active = false;
  sigjmp_buf resume;
  // A stack pointer below the frame of the call being guarded: what lies
  // under it belongs to the call, and is free once the call has faulted.
  std::uintptr_t landing = 0;
  int signal = 0;
  int code = 0;
  std::uintptr_t address = 0;
  std::uintptr_t instruction = 0;
  std::uint16_t x87_status = 0;  // at the trap, from the saved FPU state
  std::uint16_t x87_control = 0;
};
thread_local FaultCapture active_capture;

[[noreturn]] void resume_after_fault() { siglongjmp(active_capture.resume, 1); }

// What the kernel gives a signal handler: every x87 exception masked,
// nothing pending, the SSE control register as it starts.
void fresh_fpu_state(_libc_fpstate& state) {
  state.cwd = 0x037F;
  state.swd = 0;
  state.ftw = 0;
  state.fop = 0;
  state.rip = 0;
  state.rdp = 0;
  state.mxcsr = 0x1F80;
}

void on_signal(int signal, siginfo_t* info, void* context) {
  FaultCapture& capture = active_capture;
  if (!capture.active) {
    // Not inside a call: the default action, as if no handler were installed.
    ::signal(signal, SIG_DFL);
    raise(signal);
    return;
  }
  capture.active = false;
  capture.signal = signal;
  capture.code = info->si_code;
  capture.address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  mcontext_t& machine = static_cast<ucontext_t*>(context)->uc_mcontext;
  capture.instruction = static_cast<std::uintptr_t>(machine.gregs[REG_RIP]);
  if (machine.fpregs != nullptr) {
    capture.x87_status = machine.fpregs->swd;
    capture.x87_control = machine.fpregs->cwd;
    fresh_fpu_state(*machine.fpregs);
  }
  // Back to the call's caller by way of the handler's return, which leaves
  // the signal stack, with the state the handler was given: a sanitizer
  // that sees a jump leave a signal stack looks for the thread's stack in
  // /proc/self/maps, each time, at many times the cost of the call.
  machine.gregs[REG_RSP] = static_cast<greg_t>(capture.landing);
  machine.gregs[REG_RIP] =
      static_cast<greg_t>(reinterpret_cast<std::uintptr_t>(&resume_after_fault));
}

// The handler runs on a stack of its own, so that a library that exhausts
// the thread's stack is caught too. When the thread ends, the stack it had
// before (none, or a sanitizer's) is back in place before the memory goes:
// the system must never be left pointing at freed memory for a signal stack.
class SignalStack {
 public:
  SignalStack() : memory_(256 * 1024) {
    stack_t alternate{};
    alternate.ss_sp = memory_.data();
    alternate.ss_size = memory_.size();
    sigaltstack(&alternate, &previous_);
  }
  ~SignalStack() { sigaltstack(&previous_, nullptr); }
  SignalStack(const SignalStack&) = delete;
  SignalStack& operator=(const SignalStack&) = delete;

 private:
  std::vector<char> memory_;
  stack_t previous_{};
};

void install_signal_stack_once_per_thread() {
  thread_local SignalStack stack;
  (void)stack;
}

void install_handlers_once() {
  install_signal_stack_once_per_thread();
  static const bool installed = [] {
    struct sigaction action {};
    action.sa_sigaction = on_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGFPE, SIGSEGV, SIGBUS, SIGILL}) sigaction(signal, &action, nullptr);
    return true;
  }();
  (void)installed;
}

// The x87 exception that trapped: the first, in the order the unit raises
// them, that is flagged and unmasked. The kernel's si_code tells only some of
// them apart (a denormal operand comes as underflow), so it is the fallback.
x87::Exception fpu_exception_of(const FaultCapture& capture) {
  const unsigned unmasked = capture.x87_status & ~capture.x87_control & x87::kAllExceptionsMasked;
  for (std::size_t k = 0; k < std::size(x87::kExceptions); ++k) {
    if ((unmasked & x87::kExceptions[k].mask) != 0) return x87::exception_at(k);
  }
  switch (capture.code) {
    case FPE_FLTINV:
      return x87::Exception::invalid;
    case FPE_FLTDIV:
      return x87::Exception::zero_divide;
    case FPE_FLTOVF:
      return x87::Exception::overflow;
    case FPE_FLTUND:
      return x87::Exception::underflow;
    case FPE_FLTRES:
      return x87::Exception::inexact;
    default:
      return x87::Exception::unknown;
  }
}

std::uint16_t store_control_word() {
  std::uint16_t word;
  asm volatile("fnstcw %0" : "=m"(word));
  return word;
}

// The x87 environment after a call: status and tag words. fnstenv masks all
// exceptions as a side effect, so the control word is put back.
void store_environment(CallRecord& record) {
  std::uint16_t environment[14];
  asm volatile("fnstenv %0" : "=m"(environment));
  record.status_word_after = environment[2];
  record.tag_word_after = environment[4];
  asm volatile("fninit\n\tfldcw %0" : : "m"(record.control_word_before));
}

template <typename Function>
Function* as(const void* function) {
  return reinterpret_cast<Function*>(const_cast<void*>(function));
}

std::uint32_t call_with_signature(const void* function, Signature signature, std::uintptr_t first,
                                  std::uintptr_t second) {
  switch (signature) {
    case Signature::count:
      return as<block::NumInputsFn>(function)();
    case Signature::name:
      as<block::NameFn>(function)(static_cast<block::PinIndexRegister>(first),
                                  reinterpret_cast<std::uint8_t*>(second));
      return 0;
    case Signature::notify:
      as<block::NotifyFn>(function)();
      return 0;
    case Signature::calculate:
      as<block::CalculateFn>(function)(reinterpret_cast<const std::uint8_t*>(first),
                                       reinterpret_cast<std::uint8_t*>(second));
      return 0;
  }
  return 0;
}

}  // namespace

// A fault outside a call ends the process here: nothing to keep.
void watch_for_stray_faults(std::uintptr_t, std::uintptr_t) {}
std::optional<StrayFault> take_stray_fault() { return std::nullopt; }

void call_inside_guard(const void* calculate, const std::uint8_t* input, std::uint8_t* output) {
  as<block::CalculateFn>(calculate)(input, output);
}

CallRecord call_export(const void* function, Signature signature, std::uintptr_t first,
                       std::uintptr_t second) {
  install_handlers_once();
  CallRecord record;
  record.control_word_before = store_control_word();
  FaultCapture& capture = active_capture;
  if (sigsetjmp(capture.resume, 1) != 0) {
    // The kernel gave the handler a fresh x87 state; the caller's control
    // word comes back and nothing is left pending.
    asm volatile("fninit\n\tfldcw %0" : : "m"(record.control_word_before));
    record.fault = capture.signal == SIGFPE                                ? Fault::fpu_exception
                   : capture.signal == SIGSEGV || capture.signal == SIGBUS ? Fault::access_violation
                                                                           : Fault::other;
    if (record.fault == Fault::fpu_exception) record.fpu_exception = fpu_exception_of(capture);
    record.fault_code = static_cast<std::uint32_t>(capture.signal);
    // si_addr is the instruction for SIGFPE and the memory touched otherwise.
    record.fault_address = capture.instruction;
    if (record.fault == Fault::access_violation) record.data_address = capture.address;
    record.control_word_after = record.control_word_before;
    return record;
  }
  // As a call leaves the stack: 16-byte aligned less the return address,
  // and clear of this frame and of any red zone below it.
  std::uintptr_t stack_pointer;
  asm volatile("mov %%rsp, %0" : "=r"(stack_pointer));
  capture.landing = ((stack_pointer - 512) & ~std::uintptr_t{15}) - 8;
  capture.active = true;
  record.result = call_with_signature(function, signature, first, second);
  capture.active = false;
  record.control_word_after = store_control_word();
  store_environment(record);
  return record;
}

}  // namespace host
