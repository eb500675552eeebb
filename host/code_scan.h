// What a Calculate's machine code contains, read from the loaded library's
// bytes: its length up to the return, and whether it calls, jumps or touches
// the stack frame. Knows the instructions a block's Calculate is made of
// (the x87 instructions and sequences of block::kOperations, loads, stores and register
// moves, register-to-register MOV, the wait and the return) and reports
// anything else as unknown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace host {

struct CodeScan {
  std::size_t length = 0;  // bytes up to and including the ret
  int instructions = 0;
  int arithmetic = 0;  // the steps' operations (block::kOperations), each counted once
  bool has_call = false;
  bool has_jump = false;
  bool touches_stack = false;  // an operand relative to ESP/EBP (RSP/RBP)
  std::string unknown;         // the first byte not understood, if any
};

// Reads at most `limit` bytes: a Calculate of many steps is longer than a
// few dozen.
CodeScan scan_calculate(const std::uint8_t* code, std::size_t limit = 1024);

}  // namespace host
