// The operations a step can be, in one table: how a formula spells each, its
// operands, which x87 exceptions it can raise, and the x87 instruction or
// fixed sequence that carries it out. The recording, the export code, the
// host's routine of the steps, the code scan, the exceptions test and the
// test oracle all read it; adding an operation is a row here and a case in
// each of them (CONTRIBUTING.md says which, in order).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "x87.h"

namespace block {

// `last` names the final operation: the table below must hold one row for
// each, in this order.
enum class Operation : std::uint8_t {
  add,
  subtract,
  multiply,
  divide,
  negate,
  absolute,
  square_root,
  round_to_integer,
  minimum,
  maximum,
  less,
  less_equal,
  greater,
  greater_equal,
  equal,
  not_equal,
  choose,
  last = choose
};

// How an operation is carried out.
enum class Form : std::uint8_t {
  arithmetic,  // left op right: a D8/DC memory form or a DE popping form
  on_top,      // one instruction on ST(0)
  sequence,    // a fixed sequence on ST(0) = left, ST(1) = right, leaving the result in ST(0)
  comparison,  // a condition: compared by the choice that takes it, right before its move
  choice,      // the left value if the condition holds, else the right: a conditional move
};

// A comparison as FCOMI or FUCOMI of ST(0) with ST(i), then the conditional
// moves (FCMOVcc ST(0), ST(i)) that keep the value for "true" in ST(0),
// which holds the value for "false" before them.
struct ComparisonFacts {
  std::uint8_t compare = 0;            // ModRM of the compare with ST(0): DB F0+i or DB E8+i
  bool swapped = false;                // ST(0) holds the right operand, ST(i) the left
  std::array<std::uint8_t, 2> move{};  // FCMOVcc: opcode and ModRM of ST(0), ST(0)
  bool unordered_move = false;         // then FCMOVU: an unordered pair takes...
  bool unordered_takes_true = false;   // ... the value for true (else the one for false)
};

constexpr std::uint8_t kFcomi = 0xF0, kFucomi = 0xE8;  // after DB, plus i
constexpr std::array<std::uint8_t, 2> kFcmovb{0xDA, 0xC0}, kFcmove{0xDA, 0xC8}, kFcmovu{0xDA, 0xD8},
    kFcmovnb{0xDB, 0xC0}, kFcmovne{0xDB, 0xC8}, kFcmovnbe{0xDB, 0xD0};

// IEEE 754 minimum and maximum on ST(0) = a, ST(1) = b, without a branch.
// FXAM's sign of a picks between equal operands (so that -0 is below +0,
// the sign read through AX), FUCOMI orders them (invalid only for a
// signalling NaN or an unsupported encoding), and an unordered pair gives
// a + b of the pair moved onto zeros: the NaN the arithmetic steps give.
struct Sequence {
  std::array<std::uint8_t, 40> bytes{};
  std::size_t length = 0;
  bool uses_ax = false;  // FNSTSW AX: the routine keeps nothing in EAX
};

constexpr Sequence extreme_sequence(bool maximum) {
  // t = the operand kept when a == b: for minimum the negative one, for
  // maximum the positive one.
  const std::uint8_t tie_copy = maximum ? 0xC0 : 0xC1;  // FLD ST(0) / FLD ST(1)
  const std::uint8_t tie_move = maximum ? 0xCA : 0xC9;  // FCMOVNE ST(2) / ST(1)
  // b replaces the result where a > b (minimum: FCMOVNBE ST(3)) or where
  // a < b or unordered (maximum: FCMOVB ST(3); unordered is put right next).
  const std::array<std::uint8_t, 2> take_b =
      maximum ? std::array<std::uint8_t, 2>{0xDA, 0xC3} : std::array<std::uint8_t, 2>{0xDB, 0xD3};
  const std::uint8_t code[] = {
      0xD9,      0xE5,             // FXAM: C1 = sign of a                     a b
      0xDF,      0xE0,             // FNSTSW AX
      0xF6,      0xC4,      0x02,  // TEST AH, 2: ZF = a is positive
      0xD9,      tie_copy,         // FLD                                      . a b
      0xDB,      tie_move,         // FCMOVNE: t                               t a b
      0xD9,      0xC9,             // FXCH ST(1)                               a t b
      0xDB,      0xEA,             // FUCOMI ST(2): a against b
      0xD9,      0xEE,             // FLDZ                                     0 a t b
      0xDA,      0xD9,             // FCMOVU ST(1)                             za a t b
      0xD9,      0xEE,             // FLDZ                                     0 za a t b
      0xDA,      0xDC,             // FCMOVU ST(4)                             zb za a t b
      0xDE,      0xC1,             // FADDP: n = za + zb, +0 when ordered      n a t b
      0xD9,      0xC9,             // FXCH ST(1)                               a n t b
      0xDA,      0xCA,             // FCMOVE ST(2): equal (or unordered): t    r n t b
      take_b[0], take_b[1],        // FCMOVNBE / FCMOVB ST(3): b
      0xDA,      0xD9,             // FCMOVU ST(1): unordered: n
      0xDD,      0xD9,             // FSTP ST(1)                               r t b
      0xDD,      0xD9,             // FSTP ST(1)                               r b
      0xDD,      0xD9,             // FSTP ST(1)                               r
  };
  Sequence sequence;
  for (std::uint8_t byte : code) sequence.bytes[sequence.length++] = byte;
  sequence.uses_ax = true;
  return sequence;
}

struct OperationFacts {
  Operation operation;
  const char* spelling;  // in a formula
  Form form;
  int operands;              // values it takes (a choice: and its condition)
  std::uint16_t raises;      // the x87 exceptions it can raise, as their masks
  const char* instructions;  // as the README lists them
  // arithmetic: the ModRM reg field of the memory form (D8 /r with a float,
  // DC /r with a double) as ST(0) = ST(0) op m, and reversed as
  // ST(0) = m op ST(0).
  std::uint8_t memory_form = 0;
  std::uint8_t reversed_memory_form = 0;
  std::array<std::uint8_t, 2> on_top{};  // on_top: the instruction
  ComparisonFacts comparison{};          // comparison
  Sequence sequence{};                   // sequence
};

constexpr std::uint16_t kRaisesNothing = 0;
constexpr std::uint16_t kArithmeticRaises = x87::kInvalidMask | x87::kDenormalMask |
                                            x87::kOverflowMask | x87::kUnderflowMask |
                                            x87::kInexactMask;
constexpr std::uint16_t kDivisionRaises = kArithmeticRaises | x87::kZeroDivideMask;
constexpr std::uint16_t kRootRaises = x87::kInvalidMask | x87::kDenormalMask | x87::kInexactMask;
constexpr std::uint16_t kCompareRaises = x87::kInvalidMask | x87::kDenormalMask;

inline constexpr OperationFacts kOperations[] = {
    {Operation::add, "+", Form::arithmetic, 2, kArithmeticRaises, "FADD", 0, 0},
    {Operation::subtract, "-", Form::arithmetic, 2, kArithmeticRaises, "FSUB, FSUBR", 4, 5},
    {Operation::multiply, "*", Form::arithmetic, 2, kArithmeticRaises, "FMUL", 1, 1},
    {Operation::divide, "/", Form::arithmetic, 2, kDivisionRaises, "FDIV, FDIVR", 6, 7},
    // Flips the sign bit of whatever ST(0) holds (a NaN, signalling or not,
    // and an unsupported encoding alike), exact and silent.
    {Operation::negate, "unary -", Form::on_top, 1, kRaisesNothing, "FCHS", 0, 0, {0xD9, 0xE0}},
    // Clears the sign bit of any encoding, likewise.
    {Operation::absolute,
     "block::abs",
     Form::on_top,
     1,
     kRaisesNothing,
     "FABS",
     0,
     0,
     {0xD9, 0xE1}},
    // Rounded once under the caller's precision and rounding control.
    {Operation::square_root,
     "block::sqrt",
     Form::on_top,
     1,
     kRootRaises,
     "FSQRT",
     0,
     0,
     {0xD9, 0xFA}},
    // To an integer under the caller's rounding control; precision control
    // does not apply.
    {Operation::round_to_integer,
     "block::round_to_integer",
     Form::on_top,
     1,
     kRootRaises,
     "FRNDINT",
     0,
     0,
     {0xD9, 0xFC}},
    {Operation::minimum,
     "block::minimum",
     Form::sequence,
     2,
     kCompareRaises,
     "FXAM, FNSTSW AX, FUCOMI, FCMOVcc, FADDP",
     0,
     0,
     {},
     {},
     extreme_sequence(false)},
    {Operation::maximum,
     "block::maximum",
     Form::sequence,
     2,
     kCompareRaises,
     "FXAM, FNSTSW AX, FUCOMI, FCMOVcc, FADDP",
     0,
     0,
     {},
     {},
     extreme_sequence(true)},
    // The ordered comparisons signal invalid on any NaN (FCOMI), the
    // equalities only on a signalling one (FUCOMI).
    {Operation::less,
     "<",
     Form::comparison,
     2,
     kCompareRaises,
     "FCOMI, FCMOVNBE",
     0,
     0,
     {},
     {kFcomi, true, kFcmovnbe}},
    {Operation::less_equal,
     "<=",
     Form::comparison,
     2,
     kCompareRaises,
     "FCOMI, FCMOVNB",
     0,
     0,
     {},
     {kFcomi, true, kFcmovnb}},
    {Operation::greater,
     ">",
     Form::comparison,
     2,
     kCompareRaises,
     "FCOMI, FCMOVNBE",
     0,
     0,
     {},
     {kFcomi, false, kFcmovnbe}},
    {Operation::greater_equal,
     ">=",
     Form::comparison,
     2,
     kCompareRaises,
     "FCOMI, FCMOVNB",
     0,
     0,
     {},
     {kFcomi, false, kFcmovnb}},
    {Operation::equal,
     "==",
     Form::comparison,
     2,
     kCompareRaises,
     "FUCOMI, FCMOVE, FCMOVU",
     0,
     0,
     {},
     {kFucomi, false, kFcmove, true, false}},
    {Operation::not_equal,
     "!=",
     Form::comparison,
     2,
     kCompareRaises,
     "FUCOMI, FCMOVNE, FCMOVU",
     0,
     0,
     {},
     {kFucomi, false, kFcmovne, true, true}},
    {Operation::choose, "block::choose", Form::choice, 2, kRaisesNothing, "FCMOVcc", 0, 0},
};

inline constexpr std::size_t kOperationCount = static_cast<std::size_t>(Operation::last) + 1;

constexpr bool operations_in_order() {
  if (std::size(kOperations) != kOperationCount) return false;
  for (std::size_t i = 0; i < kOperationCount; ++i) {
    const OperationFacts& facts = kOperations[i];
    if (facts.operation != static_cast<Operation>(i)) return false;
    if ((facts.form == Form::on_top) != (facts.on_top[0] != 0)) return false;
    if ((facts.form == Form::on_top) != (facts.operands == 1)) return false;
    if ((facts.form == Form::sequence) != (facts.sequence.length != 0)) return false;
    if ((facts.form == Form::comparison) != (facts.comparison.compare != 0)) return false;
  }
  return true;
}
static_assert(operations_in_order(),
              "kOperations holds one row per Operation, in order, each with what its form needs");

constexpr const OperationFacts& facts_of(Operation operation) {
  return kOperations[static_cast<std::size_t>(operation)];
}

}  // namespace block
