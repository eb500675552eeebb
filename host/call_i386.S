/* Register-convention thunk: calls a block export with its parameters in EAX
   and EDX and records what the call left behind.

   void host_call_registers(const void* function, struct RegisterCall* call)

   cdecl; the RegisterCall offsets are those of call_win32.cpp. Before the
   call, EBX, ESI, EDI and EBP hold canaries and ECX garbage. Sixteen slots
   above the callee's return address hold the thunk's frame address, so that
   the frame is found again even if the callee returns with ESP moved up (a
   callee that pops parameters it was never given). */

#define EAX_IN 0
#define EDX_IN 4
#define EAX_OUT 8
#define EBX_OUT 12
#define ESI_OUT 16
#define EDI_OUT 20
#define EBP_OUT 24
#define ESP_BEFORE 28
#define ESP_AFTER 32
#define CW_BEFORE 36
#define CW_AFTER 38
#define SW_AFTER 40
#define TW_AFTER 42
#define FRAME 44
#define FAULTED 48

#define ANCHOR_SLOTS 16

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
  mov %esp, FRAME(%ecx)
  mov %esp, %edx
  push %eax /* the function, above the anchors */
  .rept ANCHOR_SLOTS
  push %edx
  .endr
  mov %esp, ESP_BEFORE(%ecx)
  fnstcw CW_BEFORE(%ecx)
  mov EAX_IN(%ecx), %eax
  mov EDX_IN(%ecx), %edx
  mov $0xB0B0B0B0, %ebx
  mov $0x5E5E5E5E, %esi
  mov $0xD1D1D1D1, %edi
  mov $0xBEBEBEBE, %ebp
  mov $0xC5C5C5C5, %ecx
  call *(4 * ANCHOR_SLOTS)(%esp)
  push %eax
  push %ebx
  push %esi
  push %edi
  push %ebp
  mov 20(%esp), %ecx /* an anchor: the frame */
  mov 24(%ecx), %ecx /* the call record, second argument */
  popl EBP_OUT(%ecx)
  popl EDI_OUT(%ecx)
  popl ESI_OUT(%ecx)
  popl EBX_OUT(%ecx)
  popl EAX_OUT(%ecx)
  mov %esp, ESP_AFTER(%ecx)
  fnstcw CW_AFTER(%ecx)
  fnstsw SW_AFTER(%ecx)
  sub $28, %esp
  fnstenv (%esp)
  mov 8(%esp), %ax /* tag word */
  mov %ax, TW_AFTER(%ecx)
  movl $0, FAULTED(%ecx)
restore:
  fninit
  fldcw CW_BEFORE(%ecx)
  mov FRAME(%ecx), %esp
  pop %edi
  pop %esi
  pop %ebx
  pop %ebp
  ret

/* Entered from the exception handler in place of the faulting instruction,
   with ECX pointing at the call record. */
_host_call_recover:
  movl $1, FAULTED(%ecx)
  jmp restore
