{ The percentage-of block written in Free Pascal: A = E0 * (E1 / 100), the
  steps of blocks/percentof/block.h. Its pins and its Calculate; the unit
  blocklibrary and blocklibrary.inc make the rest of a block library of
  them, on Free Pascal's own run-time library or on the minimal one. }
library percentof;

uses blocklibrary;

const
  { The pins' short strings: a length byte, then the characters. }
  InputNames: array[0..1] of string[2] = ('E0', 'E1');
  OutputNames: array[0..0] of string[1] = ('A');
  { Exact in every format; as an Extended it is an operand of its own
    width, never turned into a multiplication by 0.01. }
  Hundred: Extended = 100;

{ q = E1 / 100, then A = E0 * q, stored as 10 bytes; fwait makes an
  exception the caller unmasked arrive here, before returning. In assembler
  because an asm block inside a Pascal body would make the compiler keep q
  in a stack slot: this is the code it makes for
  Outputs[0] := Inputs[0] * (Inputs[1] / Hundred), with the fwait added.
  (fdivrp is the AT&T spelling of Intel's fdivp st(1), st: st(1) / st.) }
procedure Calculate(const Inputs: TArea; var Outputs: TArea); assembler; nostackframe;
asm
  fldt   10(%eax)
  fldt   Hundred
  fdivrp %st, %st(1)
  fldt   (%eax)
  fmulp  %st, %st(1)
  fstpt  (%edx)
  fwait
end;

{$include blocklibrary.inc}
