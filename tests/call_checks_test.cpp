// The host's call checks themselves, on small routines that each break one
// rule of the binary convention: a check that never fails would hide a
// faulty block.
#include <gtest/gtest.h>

#include "call.h"
#if defined(__i386__)
#include "win32/call_i386_frame.h"
#endif

extern "C" {
void routine_keeps_the_rules();
void routine_leaves_an_x87_value();
void routine_changes_the_control_word();
void routine_writes_to_address_zero();
#if defined(__i386__)
void routine_returns_edx();
void routine_returns_ecx();
void routine_clobbers_ebx();
void routine_clobbers_ebp();
void routine_pops_two_parameters();
#endif
}

// Plain instructions so that no compiler decides what the routines do.
#if defined(__i386__)
#define GLOBAL(name) ".globl _" #name "\n_" #name ":\n"
#define STACK "%esp"
#else
#define GLOBAL(name) ".globl " #name "\n.type " #name ",@function\n" #name ":\n"
#define STACK "%rsp"
#endif

asm(".text\n"
    GLOBAL(routine_keeps_the_rules) "ret\n"
    GLOBAL(routine_leaves_an_x87_value) "fld1\nret\n"
    GLOBAL(routine_changes_the_control_word)
    "sub $8, " STACK "\n"
    "fnstcw (" STACK ")\n"
    "xorw $0x0C00, (" STACK ")\n"
    "fldcw (" STACK ")\n"
    "add $8, " STACK "\n"
    "ret\n"
    GLOBAL(routine_writes_to_address_zero) "movl $1, 0\nret\n"
#if defined(__i386__)
    GLOBAL(routine_returns_edx) "mov %edx, %eax\nret\n"
    GLOBAL(routine_returns_ecx) "mov %ecx, %eax\nret\n"
    GLOBAL(routine_clobbers_ebx) "mov $1, %ebx\nret\n"
    GLOBAL(routine_clobbers_ebp) "mov $1, %ebp\nret\n"
    GLOBAL(routine_pops_two_parameters) "ret $8\n"
#endif
);

namespace {

const void* address(void (*routine)()) { return reinterpret_cast<const void*>(routine); }

TEST(CallChecks, ARoutineThatKeepsTheRulesPassesEveryCheck) {
  const host::CallRecord record =
      host::call_export(address(routine_keeps_the_rules), host::Signature::notify);
  EXPECT_EQ(record.fault, host::Fault::none);
  EXPECT_TRUE(record.callee_saved_preserved());
  EXPECT_TRUE(record.stack_balanced());
  EXPECT_TRUE(record.fpu_stack_empty());
  EXPECT_TRUE(record.control_word_kept());
}

TEST(CallChecks, EachBrokenRuleIsSeen) {
  const host::CallRecord left_value =
      host::call_export(address(routine_leaves_an_x87_value), host::Signature::notify);
  EXPECT_FALSE(left_value.fpu_stack_empty());
  const host::CallRecord changed_word =
      host::call_export(address(routine_changes_the_control_word), host::Signature::notify);
  EXPECT_FALSE(changed_word.control_word_kept());
  const host::CallRecord fault =
      host::call_export(address(routine_writes_to_address_zero), host::Signature::notify);
  EXPECT_EQ(fault.fault, host::Fault::access_violation);
#if defined(__i386__)
  EXPECT_FALSE(host::call_export(address(routine_clobbers_ebx), host::Signature::notify)
                   .callee_saved_preserved());
  EXPECT_FALSE(host::call_export(address(routine_clobbers_ebp), host::Signature::notify)
                   .callee_saved_preserved());
  EXPECT_FALSE(host::call_export(address(routine_pops_two_parameters), host::Signature::notify)
                   .stack_balanced());
#endif
}

#if defined(__i386__)
TEST(CallChecks, ParametersArriveInEaxAndEdxWithGarbageInEcx) {
  EXPECT_EQ(
      host::call_export(address(routine_keeps_the_rules), host::Signature::name, 0x12345678, 0)
          .result,
      0x12345678u);
  EXPECT_EQ(
      host::call_export(address(routine_returns_edx), host::Signature::name, 0, 0x9ABCDEF0).result,
      0x9ABCDEF0u);
  EXPECT_EQ(host::call_export(address(routine_returns_ecx), host::Signature::name, 0, 0).result,
            static_cast<std::uint32_t>(GARBAGE_ECX));
}
#endif

}  // namespace
