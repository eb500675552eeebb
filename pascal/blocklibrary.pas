{ What every block library written in Free Pascal shares. A block.pas is
  the library of the block's name, uses this unit, declares its pins and its
  Calculate, and includes blocklibrary.inc last:

    library midpoint;
    uses blocklibrary;
    const
      InputNames: array[0..1] of string[2] = ('E0', 'E1');
      OutputNames: array[0..0] of string[1] = ('A');
    procedure Calculate(const Inputs: TArea; var Outputs: TArea); assembler; nostackframe;
    asm
      ...
    end;

  This unit gives the areas' type and, on Free Pascal's own run-time library,
  keeps the library from being told of the host's threads. The six other
  exports and the export table are made from the pins, which a unit cannot
  see, so they come from blocklibrary.inc. The same block.pas builds on Free
  Pascal's System unit and on the minimal one of minimal_rtl/: what differs
  is decided here and there, not in block.pas. }
unit blocklibrary;

interface

type
  { An input or output area: 10-byte values back to back, no gaps. }
  TArea = packed array[0..254] of Extended;
  { Calculate as the contract has it; blocklibrary.inc holds block.pas's to it. }
  TCalculate = procedure(const Inputs: TArea; var Outputs: TArea); register;

{$if SizeOf(Extended) <> 10}
  {$error The areas hold 80-bit x87 values: compile for i386, where Extended has 10 bytes}
{$endif}

implementation

{ Free Pascal's own System unit sets up its run-time library in every thread
  the host starts (DLL_THREAD_ATTACH), and that resets the thread's x87
  control word and MXCSR to the loading thread's. No export uses a threadvar
  or the heap, so the library asks not to be told of threads. The minimal
  System unit has no such set-up, and no unit initialisation either. }
{$if declared(Dll_Thread_Attach_Hook)}
function DisableThreadLibraryCalls(Module: LongWord): LongBool; stdcall;
  external 'kernel32' name 'DisableThreadLibraryCalls';

initialization
  { In a library, MainInstance is the library's own module. }
  DisableThreadLibraryCalls(MainInstance);
{$endif}
end.
