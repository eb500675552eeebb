/* A one-export library for the wrong system or processor, assembled for
   x86-64 or 32-bit x86 alike. */
  .text
  .globl NumInputs
NumInputs:
  mov $1, %eax
  ret
