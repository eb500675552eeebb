#include "formula_reference.h"

// The parameters are (input area, output area): EAX and EDX on i386, RDI and
// RSI natively. Constants: 100 and 1 as floats (exact), the factor as the
// extended value nearest to 0.999.
#if defined(__i386__)
#define IN "%eax"
#define OUT "%edx"
#define ROUTINE(name) ".globl _" #name "\n_" #name ":\n"
#define CONST(name) "_" #name
#define RODATA ".section .rdata,\"dr\"\n"
#else
#define IN "%rdi"
#define OUT "%rsi"
#define ROUTINE(name) ".globl " #name "\n.type " #name ",@function\n" #name ":\n"
#define CONST(name) #name "(%rip)"
#define RODATA ".section .rodata\n"
#endif

extern "C" {
void BLOCK_CALL reference_fixedfactor(const std::uint8_t*, std::uint8_t*);
void BLOCK_CALL reference_percentof(const std::uint8_t*, std::uint8_t*);
void BLOCK_CALL reference_percentcut(const std::uint8_t*, std::uint8_t*);
void BLOCK_CALL reference_percentadd(const std::uint8_t*, std::uint8_t*);
}

asm(RODATA
    ".balign 16\n"
#if defined(__i386__)
    "_reference_factor:\n"
    ".byte 0x10, 0x58, 0x39, 0xB4, 0xC8, 0x76, 0xBE, 0xFF, 0xFE, 0x3F\n"
    ".balign 4\n"
    "_reference_hundred: .float 100.0\n"
    "_reference_one: .float 1.0\n"
#else
    "reference_factor:\n"
    ".byte 0x10, 0x58, 0x39, 0xB4, 0xC8, 0x76, 0xBE, 0xFF, 0xFE, 0x3F\n"
    ".balign 4\n"
    "reference_hundred: .float 100.0\n"
    "reference_one: .float 1.0\n"
#endif
    ".text\n"
    ".balign 16\n" ROUTINE(reference_fixedfactor)
    "fldt (" IN ")\n"
    "fldt " CONST(reference_factor) "\n"
    "fmulp\n"
    "fstpt (" OUT ")\n"
    "fwait\n"
    "ret\n"
    ".balign 16\n" ROUTINE(reference_percentof)
    "fldt 10(" IN ")\n"
    "fdivs " CONST(reference_hundred) "\n"
    "fldt (" IN ")\n"
    "fmulp\n"
    "fstpt (" OUT ")\n"
    "fwait\n"
    "ret\n"
    ".balign 16\n" ROUTINE(reference_percentcut)
    "fldt (" IN ")\n"
    "fdivs " CONST(reference_hundred) "\n"
    "fsubrs " CONST(reference_one) "\n"
    "fldt 10(" IN ")\n"
    "fmulp\n"
    "fstpt (" OUT ")\n"
    "fwait\n"
    "ret\n"
    ".balign 16\n" ROUTINE(reference_percentadd)
    "fldt (" IN ")\n"
    "fdivs " CONST(reference_hundred) "\n"
    "fadds " CONST(reference_one) "\n"
    "fldt 10(" IN ")\n"
    "fmulp\n"
    "fstpt (" OUT ")\n"
    "fwait\n"
    "ret\n");

namespace host {

block::CalculateFn* reference_for(const std::string& block_name) {
  if (block_name == "fixedfactor") return reference_fixedfactor;
  if (block_name == "percentof") return reference_percentof;
  if (block_name == "percentcut") return reference_percentcut;
  if (block_name == "percentadd") return reference_percentadd;
  return nullptr;
}

}  // namespace host
