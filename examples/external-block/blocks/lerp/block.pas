{ lerp in Free Pascal: the steps of block.h, each one x87 instruction,
  rounded under the caller's control word. }
library lerp;

uses blocklibrary;

const
  InputNames: array[0..2] of string[2] = ('E0', 'E1', 'E2');
  OutputNames: array[0..0] of string[1] = ('A');

{ d = E1 - E0, p = d * E2, A = E0 + p; fwait makes an exception the caller
  unmasked arrive here. In AT&T's operand order, fsubrp %st, %st(1) is
  Intel's fsubp st(1), st: st(1) - st, here E1 - E0. }
procedure Calculate(const Inputs: TArea; var Outputs: TArea); assembler; nostackframe;
asm
  fldt   10(%eax)
  fldt   (%eax)
  fsubrp %st, %st(1)
  fldt   20(%eax)
  fmulp  %st, %st(1)
  fldt   (%eax)
  faddp  %st, %st(1)
  fstpt  (%edx)
  fwait
end;

{$include blocklibrary.inc}
