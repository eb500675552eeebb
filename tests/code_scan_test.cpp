// The benchmark's reading of machine code: the length of a straight-line
// Calculate, and calls, jumps and stack accesses seen where they are.
#include "code_scan.h"

#include <gtest/gtest.h>

#include <vector>

#include "operations.h"

namespace {

struct ScanCase {
  const char* what;
  std::vector<std::uint8_t> code;
  std::size_t length;
  bool call, jump, stack;
  int arithmetic;
};

TEST(CodeScan, ReadsLengthsAndFlagsOfX87Code) {
  const ScanCase cases[] = {
      // fldt (%eax); fdivs abs32; fsubrs abs32; fldt 0xa(%eax); fmulp; fstpt (%edx); fwait; ret
      {"three steps as GCC builds them",
       {0xDB, 0x28, 0xD8, 0x35, 0,    0x20, 0x04, 0x64, 0xD8, 0x2D, 4,   0x20,
        0x04, 0x64, 0xDB, 0x68, 0x0A, 0xDE, 0xC9, 0xDB, 0x3A, 0x9B, 0xC3},
       23,
       false,
       false,
       false,
       3},
      // fldt 4(%esp); fstpt (%edx); ret
      {"an operand on the stack",
       {0xDB, 0x6C, 0x24, 0x04, 0xDB, 0x3A, 0xC3},
       7,
       false,
       false,
       true,
       0},
      // fld1; fsubp; fmull abs32; fiaddl (%eax); fcomp %st(1); ret: three arithmetic, one compare
      {"register, integer and double forms",
       {0xD9, 0xE8, 0xDE, 0xE9, 0xDC, 0x0D, 0, 0, 0, 0, 0xDA, 0x00, 0xD8, 0xD9, 0xC3},
       15,
       false,
       false,
       false,
       3},
      // sub $16, %esp; fldt (%esp); faddp; add $16, %esp; ret
      {"a frame of slots",
       {0x81, 0xEC, 16, 0, 0, 0, 0xDB, 0x2C, 0x24, 0xDE, 0xC1, 0x81, 0xC4, 16, 0, 0, 0, 0xC3},
       18,
       false,
       false,
       true,
       1},
      // fldt (%eax); fchs; fabs; fxch; fstpt (%edx); ret: a sign change and an
      // absolute value are steps, an exchange none
      {"a sign change and an absolute value",
       {0xDB, 0x28, 0xD9, 0xE0, 0xD9, 0xE1, 0xD9, 0xC9, 0xDB, 0x3A, 0xC3},
       11,
       false,
       false,
       false,
       2},
      // fld1; fchs; fldz; fld %st(0); fchs; fsqrt; frndint; fchs; ret: -1 and -0
      // are constants, the sign change of a square root a step
      {"negative constants, a square root, a rounding and its sign change",
       {0xD9, 0xE8, 0xD9, 0xE0, 0xD9, 0xEE, 0xD9, 0xC0, 0xD9, 0xE0, 0xD9, 0xFA, 0xD9, 0xFC, 0xD9,
        0xE0, 0xC3},
       17,
       false,
       false,
       false,
       3},
      // fldt (%eax); fldt abs32; fchs; fxch; fchs; ret: a constant's sign change is none,
      // an input's one
      {"sign changes of a constant and of an input",
       {0xDB, 0x28, 0xDB, 0x2D, 0, 0, 0, 0, 0xD9, 0xE0, 0xD9, 0xC9, 0xD9, 0xE0, 0xC3},
       15,
       false,
       false,
       false,
       1},
      // fcomi %st(2); fxch; fcmovnbe %st(3); fstp %st(1); fucomi %st(1); fxch;
      // fcmove %st(2); fcmovu %st(3); ret: two comparisons, two choices
      {"two choices",
       {0xDB, 0xF2, 0xD9, 0xC9, 0xDB, 0xD3, 0xDD, 0xD9, 0xDB, 0xE9, 0xD9, 0xC9, 0xDA, 0xCA, 0xDA,
        0xDB, 0xC3},
       17,
       false,
       false,
       false,
       4},
      // mov %eax,%ecx; fldz; fchs; ret
      {"a register move", {0x89, 0xC1, 0xD9, 0xEE, 0xD9, 0xE0, 0xC3}, 7, false, false, false, 0},
      // fldt (%eax); call rel32; fstpt (%edx); ret
      {"a call", {0xDB, 0x28, 0xE8, 0, 0, 0, 0, 0xDB, 0x3A, 0xC3}, 10, true, false, false, 0},
      // fldt (%eax); je +2; fstpt (%edx); ret
      {"a branch", {0xDB, 0x28, 0x74, 0x02, 0xDB, 0x3A, 0xC3}, 7, false, true, false, 0},
      // push %ebx; fldt (%eax); pop %ebx; ret $8
      {"a spill and stdcall return",
       {0x53, 0xDB, 0x28, 0x5B, 0xC2, 8, 0},
       7,
       false,
       false,
       true,
       0},
  };
  for (const ScanCase& c : cases) {
    const host::CodeScan scan = host::scan_calculate(c.code.data(), c.code.size());
    EXPECT_EQ(scan.length, c.length) << c.what;
    EXPECT_EQ(scan.has_call, c.call) << c.what;
    EXPECT_EQ(scan.has_jump, c.jump) << c.what;
    EXPECT_EQ(scan.touches_stack, c.stack) << c.what;
    EXPECT_EQ(scan.arithmetic, c.arithmetic) << c.what;
    EXPECT_TRUE(scan.unknown.empty()) << c.what << ": " << scan.unknown;
  }
}

// A minimum or maximum is its row's sequence, one step; the same bytes cut
// short are not.
TEST(CodeScan, CountsASequenceAsOneStep) {
  for (const block::Operation operation : {block::Operation::minimum, block::Operation::maximum}) {
    const block::Sequence& sequence = block::facts_of(operation).sequence;
    std::vector<std::uint8_t> code(sequence.bytes.begin(),
                                   sequence.bytes.begin() + sequence.length);
    code.push_back(0xC3);
    const host::CodeScan scan = host::scan_calculate(code.data(), code.size());
    EXPECT_TRUE(scan.unknown.empty()) << scan.unknown;
    EXPECT_EQ(scan.arithmetic, 1);
    EXPECT_EQ(scan.length, code.size());
    code.erase(code.begin(), code.begin() + 2);  // without FXAM: TEST AH, 2 is no x87 code
    EXPECT_FALSE(host::scan_calculate(code.data(), code.size()).unknown.empty());
  }
}

TEST(CodeScan, ReportsAnInstructionItDoesNotKnow) {
  const std::uint8_t code[] = {0xDB, 0x28, 0x0F, 0x05, 0xC3};  // fldt; syscall; ret
  EXPECT_EQ(host::scan_calculate(code, sizeof code).unknown, "byte 0F at +2");
}

}  // namespace
