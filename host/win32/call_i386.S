/* Register-convention thunk: calls a block export with its parameters in EAX
   and EDX and records what the call left behind.

   void host_call_registers(const void* function, struct RegisterCall* call)

   cdecl; the call record is laid out in call_i386_frame.h. Before the
   call, EBX, ESI, EDI and EBP hold canaries and ECX garbage. Sixteen slots
   above the callee's return address hold the thunk's frame address, so that
   the frame is found again even if the callee returns with ESP moved up (a
   callee that pops parameters it was never given). The frame address is
   also what a callee that wrongly takes its parameters from the stack finds
   there: it points at a scratch pad of the thunk's own, so such a callee
   reads and writes that pad and nothing of the caller's. */

#include "call_i386_frame.h"

#define ANCHOR_SLOTS 16
#define SCRATCH_BYTES 64

  .text
  .globl _host_call_registers
  .globl _host_call_recover
_host_call_registers:
  push %ebp
  push %ebx
  push %esi
  push %edi
  mov 20(%esp), %eax /* function */
  mov 24(%esp), %ecx /* call record */
  sub $SCRATCH_BYTES, %esp
  mov %esp, CALL_FRAME(%ecx)
  mov %esp, %edx
  push %eax /* the function, above the anchors */
  .rept ANCHOR_SLOTS
  push %edx
  .endr
  mov %esp, CALL_ESP_BEFORE(%ecx)
  fnstcw CALL_CW_BEFORE(%ecx)
  mov CALL_EAX_IN(%ecx), %eax
  mov CALL_EDX_IN(%ecx), %edx
  mov $CANARY_EBX, %ebx
  mov $CANARY_ESI, %esi
  mov $CANARY_EDI, %edi
  mov $CANARY_EBP, %ebp
  mov $GARBAGE_ECX, %ecx
  call *(4 * ANCHOR_SLOTS)(%esp)
  push %eax
  push %ebx
  push %esi
  push %edi
  push %ebp
  mov 20(%esp), %ecx /* an anchor: the frame */
  mov (SCRATCH_BYTES + 24)(%ecx), %ecx /* the call record, second argument */
  popl CALL_EBP_OUT(%ecx)
  popl CALL_EDI_OUT(%ecx)
  popl CALL_ESI_OUT(%ecx)
  popl CALL_EBX_OUT(%ecx)
  popl CALL_EAX_OUT(%ecx)
  mov %esp, CALL_ESP_AFTER(%ecx)
  fnstcw CALL_CW_AFTER(%ecx)
  fnstsw CALL_SW_AFTER(%ecx)
  sub $28, %esp
  fnstenv (%esp)
  mov 8(%esp), %ax /* tag word */
  mov %ax, CALL_TW_AFTER(%ecx)
  movl $0, CALL_FAULTED(%ecx)
restore:
  fninit
  fldcw CALL_CW_BEFORE(%ecx)
  mov CALL_FRAME(%ecx), %esp
  add $SCRATCH_BYTES, %esp
  pop %edi
  pop %esi
  pop %ebx
  pop %ebp
  ret

/* Entered from the exception handler in place of the faulting instruction,
   with ECX pointing at the call record. */
_host_call_recover:
  movl $1, CALL_FAULTED(%ecx)
  jmp restore
