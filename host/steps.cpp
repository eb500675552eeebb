#include "steps.h"

#include <cstring>
#include <stdexcept>

#include "extended.h"

namespace host {
namespace {

using block::Operand;
using block::Operation;

// Register numbers of the ModRM byte.
constexpr std::uint8_t kStackRegister = 4;
#if defined(__i386__)
constexpr std::uint8_t kInputRegister = 0;   // EAX
constexpr std::uint8_t kOutputRegister = 2;  // EDX
// Where the input area moves when a sequence writes AX.
constexpr std::uint8_t kInputRegisterBesideAx = 1;  // ECX
#else
constexpr std::uint8_t kInputRegister = 7;   // RDI
constexpr std::uint8_t kOutputRegister = 6;  // RSI
#endif

// x87 opcodes: the memory forms take a ModRM reg field, the register forms
// are complete.
constexpr std::uint8_t kMemory32 = 0xD8, kMemory64 = 0xDC, kMemory80 = 0xDB;
constexpr std::uint8_t kLoad80 = 5, kStorePop80 = 7;

// ModRM reg field of `operation` on ST(0) and a memory operand, as
// ST(0) = ST(0) op m, or reversed as ST(0) = m op ST(0).
std::uint8_t memory_form(Operation operation, bool reversed) {
  const block::OperationFacts& facts = block::facts_of(operation);
  return reversed ? facts.reversed_memory_form : facts.memory_form;
}

// The popping register form: ST(1) = ST(1) op ST(0), or reversed as
// ST(1) = ST(0) op ST(1), then pop. With DE the reg fields of the
// non-commutative pairs swap: FSUBP ST(1) is DE E9, the reg field of FSUBR m.
std::uint8_t popping_form(Operation operation, bool reversed) {
  return static_cast<std::uint8_t>(0xC1 | memory_form(operation, !reversed) << 3);
}

// ST(0) = ST(0) op ST(0).
std::uint8_t square_form(Operation operation) {
  return static_cast<std::uint8_t>(0xC0 | memory_form(operation, false) << 3);
}

// The constant in a narrower format that holds it exactly, as compilers
// write constants: 4 bytes (float), 8 (double), or 0 when only the 10-byte
// form holds it.
std::vector<std::uint8_t> narrow_form(const block::ExtendedBytes& bytes) {
  const std::uint64_t significand = significand_of(bytes);
  const int top = sign_exponent_of(bytes);
  const bool negative = (top & x87::kSignBit) != 0;
  const int exponent = top & x87::kExponentField;
  const auto pack = [](std::uint64_t bits, int size) {
    std::vector<std::uint8_t> packed(static_cast<std::size_t>(size));
    for (int i = 0; i < size; ++i) packed[i] = static_cast<std::uint8_t>(bits >> (8 * i));
    return packed;
  };
  const std::uint64_t sign32 = negative ? 1ull << 31 : 0, sign64 = negative ? 1ull << 63 : 0;
  if (exponent == 0 && significand == 0) return pack(sign32, 4);
  if (exponent == x87::kExponentField && significand == x87::kIntegerBit) {
    return pack(sign32 | 0x7F800000, 4);
  }
  if (exponent == 0 || (significand & x87::kIntegerBit) == 0 || exponent == x87::kExponentField) {
    return {};
  }
  const int unbiased = exponent - x87::kExponentBias;
  if (unbiased >= -126 && unbiased <= 127 && (significand & ((1ull << 40) - 1)) == 0) {
    return pack(
        sign32 | static_cast<std::uint64_t>(unbiased + 127) << 23 | (significand >> 40 & 0x7FFFFF),
        4);
  }
  if (unbiased >= -1022 && unbiased <= 1023 && (significand & ((1ull << 11) - 1)) == 0) {
    return pack(sign64 | static_cast<std::uint64_t>(unbiased + 1023) << 52 |
                    (significand >> 11 & ((1ull << 52) - 1)),
                8);
  }
  return {};
}

class Writer {
 public:
  Writer(const KnownBlock& block, std::uintptr_t base) : block_(block), base_(base) {
    uses_.assign(block.steps.size(), 0);
    const auto count = [&](const Operand& operand) {
      if (operand.kind == Operand::Kind::step) ++uses_[operand.index];
    };
    for (const block::Step& step : block.steps) {
      const block::OperationFacts& facts = block::facts_of(step.operation);
      count(step.left);
      if (facts.operands == 2) count(step.right);
      loads_each_operand_ = loads_each_operand_ || facts.form == block::Form::sequence ||
                            facts.form == block::Form::choice;
      writes_ax_ = writes_ax_ || facts.sequence.uses_ax;
    }
    for (const Operand& result : block.results) count(result);
    kept_.assign(block.steps.size(), false);
  }

  std::vector<std::uint8_t> write() {
    // A step result needed more than once, or not by the step right after
    // it, is kept in a slot on the stack.
    const bool needs_slots = needs_stack_slots();
    const std::uint32_t frame = needs_slots ? static_cast<std::uint32_t>(16 * uses_.size()) : 0;
    if (needs_slots) adjust_stack(0x5 /* SUB */, frame);
#if defined(__i386__)
    if (writes_ax_) {
      code_.push_back(0x89);  // MOV ECX, EAX
      code_.push_back(
          static_cast<std::uint8_t>(0xC0 | kInputRegister << 3 | kInputRegisterBesideAx));
      input_register_ = kInputRegisterBesideAx;
    }
#endif
    for (std::size_t k = 0; k < block_.steps.size(); ++k) write_step(k);
    write_outputs();
    if (needs_slots) adjust_stack(0x0 /* ADD */, frame);
    code_.push_back(0x9B);  // FWAIT: an unmasked exception is raised here at the latest
    code_.push_back(0xC3);  // RET
    place_constants();
    return code_;
  }

 private:
  static constexpr int kNone = -1;

  bool needs_stack_slots() const {
    if (loads_each_operand_) return true;
    for (std::size_t k = 0; k < block_.steps.size(); ++k) {
      if (uses_[k] > 1) return true;
      if (k + 1 < block_.steps.size()) {
        const block::Step& next = block_.steps[k + 1];
        const auto is_k = [&](const Operand& o) {
          return o.kind == Operand::Kind::step && o.index == k;
        };
        if (!is_k(next.left) && !is_k(next.right)) return true;
      }
    }
    return false;
  }

  void adjust_stack(std::uint8_t operation, std::uint32_t bytes) {
#if defined(__x86_64__)
    code_.push_back(0x48);  // REX.W
#endif
    code_.push_back(0x81);
    code_.push_back(static_cast<std::uint8_t>(0xC0 | operation << 3 | kStackRegister));
    emit32(bytes);
  }

  void emit32(std::uint32_t value) {
    for (int i = 0; i < 4; ++i) code_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }

  // opcode with a [base + displacement] operand.
  void memory(std::uint8_t opcode, std::uint8_t reg, std::uint8_t base, std::int32_t displacement) {
    code_.push_back(opcode);
    const std::uint8_t mod = displacement == 0                             ? 0
                             : displacement >= -128 && displacement <= 127 ? 1
                                                                           : 2;
    code_.push_back(static_cast<std::uint8_t>(mod << 6 | reg << 3 | base));
    if (base == kStackRegister) code_.push_back(0x24);  // SIB: ESP alone
    if (mod == 1) code_.push_back(static_cast<std::uint8_t>(displacement));
    if (mod == 2) emit32(static_cast<std::uint32_t>(displacement));
  }

  // opcode with a constant of the pool as its operand; its address is filled
  // in once the code is complete.
  void constant(std::uint8_t opcode, std::uint8_t reg, std::vector<std::uint8_t> bytes) {
    code_.push_back(opcode);
    code_.push_back(static_cast<std::uint8_t>(reg << 3 | 5));  // absolute, or RIP-relative
    fixups_.push_back({code_.size(), std::move(bytes)});
    emit32(0);
  }

  void place_constants() {
    for (Fixup& fixup : fixups_) {
      while (code_.size() % 16 != 0) code_.push_back(0xCC);
      const std::size_t at = code_.size();
      code_.insert(code_.end(), fixup.bytes.begin(), fixup.bytes.end());
#if defined(__i386__)
      const auto address = static_cast<std::uint32_t>(base_ + at);
#else
      const auto address = static_cast<std::uint32_t>(at - (fixup.at + 4));
#endif
      for (int i = 0; i < 4; ++i)
        code_[fixup.at + i] = static_cast<std::uint8_t>(address >> (8 * i));
    }
  }

  bool is_top(const Operand& operand) const {
    return operand.kind == Operand::Kind::step && operand.index == top_;
  }

  // FLD of an operand that is not on the x87 stack.
  void load(const Operand& operand) {
    switch (operand.kind) {
      case Operand::Kind::input:
        memory(kMemory80, kLoad80, input_register_,
               static_cast<std::int32_t>(block::kAreaStride * operand.index));
        break;
      case Operand::Kind::step:
        if (!kept_[operand.index]) throw std::logic_error("step result lost");
        memory(kMemory80, kLoad80, kStackRegister, 16 * operand.index);
        break;
      case Operand::Kind::constant:
        constant(kMemory80, kLoad80,
                 std::vector<std::uint8_t>(operand.constant.begin(), operand.constant.end()));
        break;
    }
  }

  // ST(0) = ST(0) op operand, or reversed ST(0) = operand op ST(0).
  void apply(Operation operation, const Operand& operand, bool reversed) {
    if (operand.kind == Operand::Kind::constant) {
      std::vector<std::uint8_t> narrow = narrow_form(operand.constant);
      if (!narrow.empty()) {
        const std::uint8_t opcode = narrow.size() == 4 ? kMemory32 : kMemory64;
        constant(opcode, memory_form(operation, reversed), std::move(narrow));
        return;
      }
    }
    load(operand);  // now ST(1) holds the other operand
    code_.push_back(0xDE);
    code_.push_back(popping_form(operation, reversed));
  }

  void keep_top() {
    memory(kMemory80, kStorePop80, kStackRegister, 16 * top_);
    memory(kMemory80, kLoad80, kStackRegister, 16 * top_);
    kept_[static_cast<std::size_t>(top_)] = true;
  }

  // ST(0) = the value for true or false, as the comparison right before
  // the choice gives: loaded with the compared values on top, compared,
  // the compared values dropped, then the moves of the comparison's row.
  void write_choice(const block::Step& step) {
    const block::Step& compared = block_.steps[step.condition.index];
    const block::ComparisonFacts& comparison = block::facts_of(compared.operation).comparison;
    if (top_ != kNone) pop_top();
    const bool second_copy = comparison.unordered_move && !comparison.unordered_takes_true;
    load(step.right);
    if (second_copy) load(step.right);
    load(step.left);
    load(comparison.swapped ? compared.left : compared.right);
    load(comparison.swapped ? compared.right : compared.left);
    code_.push_back(0xDB);
    code_.push_back(static_cast<std::uint8_t>(comparison.compare + 1));  // ST(0) with ST(1)
    for (int i = 0; i < 2; ++i) {
      code_.push_back(0xDD);  // FSTP ST(0)
      code_.push_back(0xD8);
    }
    code_.push_back(0xD9);  // FXCH ST(1): ST(0) = for false, ST(1) = for true
    code_.push_back(0xC9);
    code_.push_back(comparison.move[0]);
    code_.push_back(static_cast<std::uint8_t>(comparison.move[1] + 1));
    if (comparison.unordered_move) {
      code_.push_back(block::kFcmovu[0]);
      code_.push_back(
          static_cast<std::uint8_t>(block::kFcmovu[1] + (comparison.unordered_takes_true ? 1 : 2)));
    }
    for (int i = second_copy ? 2 : 1; i > 0; --i) {
      code_.push_back(0xDD);  // FSTP ST(1)
      code_.push_back(0xD9);
    }
  }

  void write_step(std::size_t k) {
    const block::Step& step = block_.steps[k];
    const block::OperationFacts& facts = block::facts_of(step.operation);
    if (facts.form == block::Form::comparison) return;  // carried out by its choice
    if (facts.form == block::Form::choice) {
      write_choice(step);
    } else if (facts.form == block::Form::sequence) {
      if (top_ != kNone) pop_top();
      load(step.right);
      load(step.left);
      code_.insert(
          code_.end(), facts.sequence.bytes.begin(),
          facts.sequence.bytes.begin() + static_cast<std::ptrdiff_t>(facts.sequence.length));
    } else if (facts.operands == 1) {
      if (!is_top(step.left)) {
        if (top_ != kNone) pop_top();
        load(step.left);
      }
      code_.insert(code_.end(), facts.on_top.begin(), facts.on_top.end());
    } else if (is_top(step.left) && is_top(step.right)) {
      code_.push_back(0xD8);
      code_.push_back(square_form(step.operation));
    } else if (is_top(step.left)) {
      apply(step.operation, step.right, false);
    } else if (is_top(step.right)) {
      apply(step.operation, step.left, true);
    } else {
      if (top_ != kNone) pop_top();
      load(step.left);
      apply(step.operation, step.right, false);
    }
    top_ = static_cast<int>(k);
    if (uses_[k] > 1) keep_top();
  }

  // Drops ST(0), storing it to its slot first unless it is kept there.
  void pop_top() {
    if (kept_[static_cast<std::size_t>(top_)]) {
      code_.push_back(0xDD);  // FSTP ST(0)
      code_.push_back(0xD8);
    } else {
      memory(kMemory80, kStorePop80, kStackRegister, 16 * top_);
      kept_[static_cast<std::size_t>(top_)] = true;
    }
    top_ = kNone;
  }

  // Every value is computed by now; the first store raises an exception
  // the last step left pending, before anything is written.
  void write_outputs() {
    std::vector<bool> stored(block_.results.size(), false);
    if (top_ != kNone) {
      if (!kept_[static_cast<std::size_t>(top_)]) {
        for (std::size_t j = 0; j < block_.results.size(); ++j) {
          if (is_top(block_.results[j])) {
            memory(kMemory80, kStorePop80, kOutputRegister,
                   static_cast<std::int32_t>(block::kAreaStride * j));
            stored[j] = true;
            top_ = kNone;
            break;
          }
        }
      }
      if (top_ != kNone) pop_top();
    }
    for (std::size_t j = 0; j < block_.results.size(); ++j) {
      if (stored[j]) continue;
      load(block_.results[j]);
      memory(kMemory80, kStorePop80, kOutputRegister,
             static_cast<std::int32_t>(block::kAreaStride * j));
    }
  }

  struct Fixup {
    std::size_t at;
    std::vector<std::uint8_t> bytes;
  };

  const KnownBlock& block_;
  [[maybe_unused]] std::uintptr_t base_;  // read on i386 only: constants are RIP-relative on x86-64
  std::vector<int> uses_;
  std::vector<bool> kept_;
  int top_ = kNone;
  std::vector<std::uint8_t> code_;
  std::vector<Fixup> fixups_;
  bool loads_each_operand_ = false;  // a sequence or a choice: operands from their slots
  bool writes_ax_ = false;
  std::uint8_t input_register_ = kInputRegister;
};

std::size_t code_size_bound(const KnownBlock& block) {
  // A choice loads five operands, a sequence is 40 bytes.
  const std::size_t operands = 5 * block.steps.size() + block.results.size();
  return 64 + 64 * block.steps.size() + 16 * block.results.size() + 32 * operands;
}

}  // namespace

StepsRoutine::StepsRoutine(const KnownBlock& block) : pages_(code_size_bound(block)) {
  code_ = Writer(block, reinterpret_cast<std::uintptr_t>(pages_.data())).write();
  if (code_.size() > pages_.size()) throw std::logic_error("steps routine larger than its bound");
  std::memcpy(pages_.data(), code_.data(), code_.size());
  pages_.seal();
  function_ = reinterpret_cast<block::CalculateFn*>(pages_.data());
}

}  // namespace host
