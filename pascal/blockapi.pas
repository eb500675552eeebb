{ The block library's seven exports as a Pascal host declares and binds them.

  A block is a 32-bit Windows DLL exporting exactly these functions, by name
  and under fixed ordinals. All of them use the register convention, the default
  of Delphi and of Free Pascal on i386; it is spelt out below so that the
  types stay right under any other default: the first parameter in EAX, the second in EDX, a Byte result
  in AL. The block keeps EBX, ESI, EDI and EBP, takes nothing off the stack
  and leaves the x87 stack empty.

  The host owns every buffer. A block reads the input area, writes the output
  area and the name buffer, and remembers nothing from one call to the next,
  so one loaded library may serve any number of block instances and threads. }
unit blockapi;

{$mode objfpc}{$H+}

interface

uses
  SysUtils, Windows;

{$if SizeOf(Extended) <> 10}
  {$error The areas hold 80-bit x87 values: compile for i386, where Extended has 10 bytes}
{$endif}

type
  { An input or output area: the pins' values packed one after the other,
    10 bytes each (E0 at bytes 0-9, E1 at 10-19, ...), without gaps. The
    byte order is the x87's: the significand first, sign and exponent last. }
  TExtendedArray = packed array[0..254] of Extended;
  PExtendedArray = ^TExtendedArray;

  { NumInputs, NumOutputs: the number of pins, the same on every call. }
  TPinCountFunc = function: Byte; register;

  { InputName, OutputName: writes the pin's name as a ShortString (a length
    byte n, then n ASCII characters) into Name, exactly n + 1 bytes and
    nothing else. For an index without a pin (up to 255) it writes nothing at
    all, so a host that asks beyond the count finds its buffer as it was.
    Names are at most 2 characters unless a block states otherwise, but a
    full ShortString buffer is always safe. Only AL carries the index: the
    bits above it are whatever the caller left there. }
  TPinNameProc = procedure(Index: Byte; var Name: ShortString); register;

  { Calculate: reads the input area, computes each step rounded once under
    the calling thread's x87 precision and rounding control (Set8087CW;
    note that a Free Pascal or Delphi program starts with $1332, which
    leaves invalid operation, division by zero and overflow unmasked),
    stores every output, then waits for the FPU. An exception the host has
    unmasked is therefore raised inside Calculate, before anything is stored:
    with SysUtils in use Free Pascal raises it as EOverflow, EZeroDivide,
    EInvalidOp (also for an inexact result) or EUnderflow (also for a
    denormal operand), and the output area keeps what the host had put
    there. Calculate never changes the control word. }
  TCalculateProc = procedure(const Inputs; var Outputs); register;

  { SimStart, SimStop: run start and stop; a block does nothing on them, at
    any time and any number of times. }
  TNotifyProc = procedure; register;

  TBinding = (bindByName, bindByOrdinal);

  { A loaded block library with its exports bound. }
  TBlockLibrary = record
    Handle: HMODULE;
    NumInputs: TPinCountFunc;
    NumOutputs: TPinCountFunc;
    InputName: TPinNameProc;
    OutputName: TPinNameProc;
    Calculate: TCalculateProc;
    SimStart: TNotifyProc;
    SimStop: TNotifyProc;
  end;

  EBlockLibrary = class(Exception);

const
  { The exports' ordinals, fixed by the contract: a host may bind either way
    and gets the same functions. }
  OrdinalOutputName = 1;
  OrdinalInputName = 2;
  OrdinalCalculate = 3;
  OrdinalNumOutputs = 4;
  OrdinalNumInputs = 5;
  OrdinalSimStop = 6;
  OrdinalSimStart = 7;

{ Loads the DLL and binds all seven exports; raises EBlockLibrary, with the
  library unloaded again, if the file cannot be loaded or an export is
  missing. }
function LoadBlockLibrary(const FileName: string; Binding: TBinding): TBlockLibrary;
procedure UnloadBlockLibrary(var Lib: TBlockLibrary);

implementation

function LoadBlockLibrary(const FileName: string; Binding: TBinding): TBlockLibrary;
var
  Lib: TBlockLibrary;

  function Bind(const Name: string; Ordinal: Word): Pointer;
  begin
    if Binding = bindByName then
      Bind := GetProcAddress(Lib.Handle, PChar(Name))
    else
      { An ordinal travels in the low word of the name pointer, as
        MAKEINTRESOURCE makes it. }
      Bind := GetProcAddress(Lib.Handle, PChar(PtrUInt(Ordinal)));
    if Bind = nil then
      raise EBlockLibrary.CreateFmt('%s: no export %s (ordinal %d)', [FileName, Name, Ordinal]);
  end;

begin
  Lib := Default(TBlockLibrary);
  Lib.Handle := LoadLibrary(PChar(FileName));
  if Lib.Handle = 0 then
    raise EBlockLibrary.CreateFmt('%s: cannot be loaded (error %d)', [FileName, GetLastError]);
  try
    Lib.NumInputs := TPinCountFunc(Bind('NumInputs', OrdinalNumInputs));
    Lib.NumOutputs := TPinCountFunc(Bind('NumOutputs', OrdinalNumOutputs));
    Lib.InputName := TPinNameProc(Bind('InputName', OrdinalInputName));
    Lib.OutputName := TPinNameProc(Bind('OutputName', OrdinalOutputName));
    Lib.Calculate := TCalculateProc(Bind('Calculate', OrdinalCalculate));
    Lib.SimStart := TNotifyProc(Bind('SimStart', OrdinalSimStart));
    Lib.SimStop := TNotifyProc(Bind('SimStop', OrdinalSimStop));
  except
    UnloadBlockLibrary(Lib);
    raise;
  end;
  Result := Lib;
end;

procedure UnloadBlockLibrary(var Lib: TBlockLibrary);
begin
  if Lib.Handle <> 0 then
    FreeLibrary(Lib.Handle);
  Lib := Default(TBlockLibrary);
end;

end.
