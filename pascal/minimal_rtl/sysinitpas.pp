{ The entry point of a library on the minimal System unit: it returns TRUE
  and runs nothing, the routine a C++ block's DllMain compiles to (mov eax,
  1; ret 0Ch), which blockhost check reads as no code at load. A block has
  nothing to do at load: blocklibrary.inc leaves its main block empty, and
  no unit here needs initialising, so neither is ever run. }
unit sysinitpas;

interface

implementation

{ The compiler adds the ret 0Ch of stdcall's three parameters. }
function DllMainCRTStartup(Instance: LongWord; Reason: LongWord; Reserved: Pointer): LongBool;
  stdcall; assembler; nostackframe; [public, alias: '_DLLMainCRTStartup'];
asm
  movl $1, %eax
end;

end.
