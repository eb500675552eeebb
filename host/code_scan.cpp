#include "code_scan.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "operations.h"

namespace host {
namespace {

// Length of a ModRM operand (ModRM, SIB, displacement), and whether its base
// is the stack or frame pointer.
std::size_t operand_length(const std::uint8_t* modrm_byte, bool& stack_relative) {
  const unsigned mod = *modrm_byte >> 6, rm = *modrm_byte & 7;
  std::size_t length = 1;
  if (mod == 3) return length;  // register operand
  unsigned base = rm;
  if (rm == 4) {  // SIB
    base = modrm_byte[1] & 7;
    ++length;
    if (mod == 0 && base == 5) return length + 4;  // disp32, no base
  }
  if (mod == 0 && rm == 5) return length + 4;  // absolute (RIP-relative natively)
  stack_relative = stack_relative || base == 4 || base == 5;
  return length + (mod == 1 ? 1 : mod == 2 ? 4 : 0);
}

// An x87 instruction that carries out a step: one of the two-operand
// operations as D8 and DC (memory or register operand), DE (popping, or a
// 16-bit integer operand) or DA with a 32-bit integer operand, by the ModRM
// reg fields the operations use; or the instruction of a one-operand
// operation.
bool is_arithmetic(const std::uint8_t* code) {
  const std::uint8_t opcode = code[0], modrm = code[1];
  const unsigned reg = modrm >> 3 & 7;
  // FCOMI, FUCOMI and their popping forms: the comparison of a choice.
  if ((opcode == 0xDB || opcode == 0xDF) && modrm >= 0xE8 && modrm <= 0xF7) return true;
  for (const block::OperationFacts& facts : block::kOperations) {
    if (facts.form == block::Form::on_top) {
      if (opcode == facts.on_top[0] && modrm == facts.on_top[1]) return true;
      continue;
    }
    if (facts.form != block::Form::arithmetic) continue;
    if (reg != facts.memory_form && reg != facts.reversed_memory_form) continue;
    if (opcode == 0xD8 || opcode == 0xDC || opcode == 0xDE) return true;
    if (opcode == 0xDA && modrm >> 6 != 3) return true;
  }
  return false;
}

// FCMOVcc ST(0), ST(i).
bool is_conditional_move(const std::uint8_t* code) {
  return (code[0] == 0xDA || code[0] == 0xDB) && code[1] >= 0xC0 && code[1] <= 0xDF;
}

// The length of the fixed sequence of an operation that starts here, or 0.
std::size_t sequence_at(const std::uint8_t* code, std::size_t available) {
  for (const block::OperationFacts& facts : block::kOperations) {
    const block::Sequence& sequence = facts.sequence;
    if (facts.form != block::Form::sequence || sequence.length > available) continue;
    if (std::equal(sequence.bytes.begin(),
                   sequence.bytes.begin() + static_cast<std::ptrdiff_t>(sequence.length), code)) {
      return sequence.length;
    }
  }
  return 0;
}

// Which x87 registers hold a constant the code loaded (FLD1, FLDZ and the
// like, a load from an absolute address, copies and sign changes of those),
// so that FCHS of one, which is how compilers load -1 or -0, counts as no
// step. Everything computed is no constant.
class ConstantRegisters {
 public:
  void push(bool constant) {
    if (slots_.size() == 8) slots_.erase(slots_.begin());
    slots_.push_back(constant);
  }
  void pop() {
    if (!slots_.empty()) slots_.pop_back();
  }
  bool at(unsigned i) const { return i < slots_.size() && slots_[slots_.size() - 1 - i]; }
  void set(unsigned i, bool constant) {
    if (i < slots_.size()) slots_[slots_.size() - 1 - i] = constant;
  }

  // Follows one x87 instruction (an escape byte and its ModRM).
  void follow(std::uint8_t opcode, std::uint8_t modrm) {
    const unsigned reg = modrm >> 3 & 7, i = modrm & 7;
    if (modrm >> 6 != 3) {
      const bool absolute = (modrm & 0xC7) == 0x05;
      const bool load =
          (reg == 0 && (opcode == 0xD9 || opcode == 0xDD || opcode == 0xDB || opcode == 0xDF)) ||
          (reg == 5 && (opcode == 0xDB || opcode == 0xDF));
      const bool store_pop = (reg == 3 && opcode != 0xD8 && opcode != 0xDC) ||
                             (reg == 7 && (opcode == 0xDB || opcode == 0xDF));
      if (load) {
        push(absolute);
      } else if (store_pop) {
        pop();
      } else if (opcode == 0xD8 || opcode == 0xDC || opcode == 0xDA || opcode == 0xDE) {
        if (reg == 3)
          pop();  // FCOMP
        else if (reg != 2)
          set(0, false);
      }
      return;
    }
    switch (opcode) {
      case 0xD9:
        if (reg == 0)
          push(at(i));        // FLD ST(i)
        else if (reg == 1) {  // FXCH ST(i)
          const bool top = at(0);
          set(0, at(i));
          set(i, top);
        } else if (modrm >= 0xE8 && modrm <= 0xEE) {
          push(true);  // FLD1, FLDZ, ...
        } else if (modrm != 0xE0 && modrm != 0xE5) {
          set(0, false);  // FABS, FSQRT, FRNDINT, ...; FCHS and FXAM keep what is there
        }
        break;
      case 0xD8:
        if (reg == 3)
          pop();
        else if (reg != 2)
          set(0, false);
        break;
      case 0xDC:
        set(i, false);
        break;
      case 0xDE:
        if (modrm == 0xD9) {  // FCOMPP
          pop();
          pop();
        } else {
          set(i, false);
          pop();
        }
        break;
      case 0xDD:
        if (reg == 2 || reg == 3) set(i, at(0));  // FST, FSTP ST(i)
        if (reg == 3) pop();
        break;
      case 0xDA:
      case 0xDB:
        if (reg <= 3) set(0, false);  // FCMOVcc
        break;
      case 0xDF:
        if (reg == 5 || reg == 6) pop();  // FUCOMIP, FCOMIP
        break;
      default:
        break;
    }
  }

 private:
  std::vector<bool> slots_;  // the top last
};

// MOV between two general registers (89 /r or 8B /r, register form): where a
// compiler moves the input area away from a sequence that writes AX.
bool is_register_move(const std::uint8_t* code) {
  return (code[0] == 0x89 || code[0] == 0x8B) && code[1] >> 6 == 3;
}

}  // namespace

CodeScan scan_calculate(const std::uint8_t* code, std::size_t limit) {
  CodeScan scan;
  std::size_t at = 0;
  bool previous_was_move = false;
  ConstantRegisters constants;
  while (at < limit) {
    const std::uint8_t opcode = code[at];
    ++scan.instructions;
    if (opcode == 0xC3 || opcode == 0xC2) {  // ret
      scan.length = at + (opcode == 0xC3 ? 1 : 3);
      return scan;
    }
    const bool after_move = previous_was_move;
    previous_was_move = false;
    if (const std::size_t sequence = sequence_at(code + at, limit - at); sequence != 0) {
      ++scan.arithmetic;
      at += sequence;
      constants.pop();
      constants.set(0, false);
    } else if (opcode == 0x9B) {  // fwait
      ++at;
    } else if (opcode == 0xD9 && code[at + 1] == 0xE0 && constants.at(0)) {
      at += 2;  // FCHS of a constant: -1 or -0 loaded
    } else if (is_conditional_move(code + at)) {
      // A choice's moves, one or two in a row, are one step.
      if (!after_move) ++scan.arithmetic;
      previous_was_move = true;
      constants.follow(code[at], code[at + 1]);
      at += 2;
    } else if (opcode >= 0xD8 && opcode <= 0xDF) {  // x87 escape with ModRM
      if (is_arithmetic(code + at)) ++scan.arithmetic;
      constants.follow(code[at], code[at + 1]);
      at += 1 + operand_length(code + at + 1, scan.touches_stack);
    } else if (is_register_move(code + at)) {
      at += 2;
    } else if (opcode == 0x48 && is_register_move(code + at + 1)) {
      at += 3;
    } else if (opcode == 0xE8 || opcode == 0x9A) {
      scan.has_call = true;
      at += 5;
    } else if (opcode == 0xE9 || opcode == 0xEB || (opcode >= 0x70 && opcode <= 0x7F) ||
               (opcode == 0x0F && (code[at + 1] & 0xF0) == 0x80)) {
      scan.has_jump = true;
      at += opcode == 0xE9 ? 5 : opcode == 0x0F ? 6 : 2;
    } else if ((opcode == 0x81 && (code[at + 1] == 0xEC || code[at + 1] == 0xC4)) ||
               (opcode == 0x48 && code[at + 1] == 0x81 &&
                (code[at + 2] == 0xEC || code[at + 2] == 0xC4))) {
      scan.touches_stack = true;  // sub or add of ESP (RSP), imm32: a frame of slots
      at += opcode == 0x48 ? 7 : 6;
    } else if ((opcode >= 0x50 && opcode <= 0x5F) || opcode == 0xFF) {
      scan.touches_stack = true;  // push, pop, indirect call or jump
      if (opcode == 0xFF) scan.has_call = true;
      at += opcode == 0xFF ? 1 + operand_length(code + at + 1, scan.touches_stack) : 1;
    } else {
      char text[48];
      std::snprintf(text, sizeof text, "byte %02X at +%zu", opcode, at);
      scan.unknown = text;
      scan.length = at;
      return scan;
    }
  }
  scan.unknown = "no ret within the first bytes";
  return scan;
}

}  // namespace host
