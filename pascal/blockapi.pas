{ The block library's seven exports as a Pascal host declares and binds them,
  for Free Pascal (objfpc mode) on i386-win32, the only compiler it is built
  and tested with.

  A block is a 32-bit Windows DLL exporting exactly these functions, by name
  and under fixed ordinals. All of them use the register convention, Free
  Pascal's default on i386; it is spelt out below so that the types stay
  right under any other default: the first parameter in EAX, the second in
  EDX, a Byte result in AL. The block keeps EBX, ESI, EDI and EBP, takes
  nothing off the stack and leaves the x87 stack empty.

  The host owns every buffer. A block reads the input area, writes the output
  area and the name buffer, and remembers nothing from one call to the next,
  so one loaded library may serve any number of block instances and threads.

  The x87 control word. A Free Pascal program starts with $1332 (64-bit
  precision, rounding to nearest, invalid operation, division by zero and
  overflow unmasked). Set8087CW sets the control word and also the RTL's
  process-wide variable Default8087CW, which the RTL loads back into the FPU
  after every floating-point exception it turns into a Pascal one: a host
  that calls Set8087CW(X) before a call and not after finds X again after
  any later exception, anywhere in the program. CalculateUnder below sets a control
  word for one call and puts both back afterwards, also when the call
  raises. }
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
    10 bytes each (E0 at bytes 0-9, E1 at 10-19, ...), without gaps. In
    memory a value's bytes are in the x87's order: bytes 0-7 the
    significand, bytes 8-9 the sign and exponent. }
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
    the calling thread's x87 precision and rounding control, stores every
    output, then waits for the FPU. An exception the host has unmasked is
    therefore raised inside Calculate, before anything is stored: with
    SysUtils in use Free Pascal raises it as EOverflow, EZeroDivide,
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

  { 64-bit precision, rounding to nearest, all exceptions masked. }
  ControlWordAllMasked = $037F;

{ Loads the block file FileName and binds all seven exports. A relative name
  is taken from the current directory, and the file is loaded by its full
  path: never through the DLL search order, so a block file named like a
  system library (version.dll) is that file or an error, never the system's.
  Raises EBlockLibrary, with the library unloaded again, if the file cannot
  be loaded (with the system's reason), if Windows hands back another module
  of the same name already in the process, or if an export is missing. }
function LoadBlockLibrary(const FileName: UnicodeString; Binding: TBinding): TBlockLibrary;
function LoadBlockLibrary(const FileName: AnsiString; Binding: TBinding): TBlockLibrary;
procedure UnloadBlockLibrary(var Lib: TBlockLibrary);

{ A pin's name as a Pascal string; '' for an index without a pin. }
function InputPinName(const Lib: TBlockLibrary; Index: Byte): string;
function OutputPinName(const Lib: TBlockLibrary; Index: Byte): string;

{ Calculate under ControlWord; afterwards the control word and Default8087CW
  are what they were before, whether Calculate returned or raised. }
procedure CalculateUnder(const Lib: TBlockLibrary; ControlWord: Word; const Inputs;
  var Outputs);

{ The 20 hex digits of a value, sign and exponent first: 1 is
  3FFF8000000000000000. Value is read by reference, never loaded into the
  FPU, so every encoding prints as it is (a signalling NaN stays one). }
function ExtendedToHex(constref Value: Extended): string;

implementation

const
  CSTR_EQUAL = 2;

function GetLongPathNameW(ShortPath, LongPath: PWideChar; Size: DWORD): DWORD; stdcall;
  external 'kernel32' name 'GetLongPathNameW';
function CompareStringOrdinal(First: PWideChar; FirstLength: Integer; Second: PWideChar;
  SecondLength: Integer; IgnoreCase: BOOL): Integer; stdcall;
  external 'kernel32' name 'CompareStringOrdinal';

{ The system's words for the last error, as "reason (error N)". Its text
  may name the file as %1: FormatMessage would fail on that without the
  file, so the text is taken as it is and the name put in here. }
function LastErrorText(const FileName: UnicodeString): string;
var
  Code: DWORD;
  Text: UnicodeString;
  Length: DWORD;
begin
  Code := GetLastError;
  SetLength(Text, 1024);
  Length := FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM or FORMAT_MESSAGE_IGNORE_INSERTS, nil,
    Code, 0, PWideChar(Text), System.Length(Text), nil);
  SetLength(Text, Length);
  Text := UnicodeStringReplace(Trim(Text), '%1', FileName, [rfReplaceAll]);
  if Text = '' then
    Text := 'the system gives no reason';
  Result := Format('%s (error %d)', [Text, Code]);
end;

{ Path with its short (8.3) components spelt out, as the loader may record
  either; unchanged if the system cannot say. }
function LongPathOf(const Path: UnicodeString): UnicodeString;
var
  Length: DWORD;
begin
  SetLength(Result, MAX_PATH);
  Length := GetLongPathNameW(PWideChar(Path), PWideChar(Result), MAX_PATH + 1);
  if Length > MAX_PATH then
  begin
    SetLength(Result, Length);
    Length := GetLongPathNameW(PWideChar(Path), PWideChar(Result), Length + 1);
  end;
  if (Length = 0) or (Length > DWORD(System.Length(Result))) then
    Exit(Path);
  SetLength(Result, Length);
end;

function FullPathOf(const FileName: UnicodeString): UnicodeString;
var
  Length: DWORD;
  FilePart: PWideChar;
begin
  SetLength(Result, MAX_PATH);
  Length := GetFullPathNameW(PWideChar(FileName), MAX_PATH + 1, PWideChar(Result), FilePart);
  if Length > MAX_PATH then
  begin
    SetLength(Result, Length);
    Length := GetFullPathNameW(PWideChar(FileName), Length + 1, PWideChar(Result), FilePart);
  end;
  if (Length = 0) or (Length > DWORD(System.Length(Result))) then
    raise EBlockLibrary.CreateFmt('cannot load %s: %s', [FileName, LastErrorText(FileName)]);
  SetLength(Result, Length);
end;

function ModulePathOf(Handle: HMODULE): UnicodeString;
var
  Length: DWORD;
begin
  SetLength(Result, MAX_PATH);
  repeat
    Length := GetModuleFileNameW(Handle, PWideChar(Result), System.Length(Result));
    if Length < DWORD(System.Length(Result)) then
      Break;
    SetLength(Result, 2 * System.Length(Result));
  until False;
  SetLength(Result, Length);
end;

{ File names as Windows compares them: ordinally, ignoring case. }
function SameFileName(const First, Second: UnicodeString): Boolean;
begin
  Result := CompareStringOrdinal(PWideChar(First), Length(First), PWideChar(Second),
    Length(Second), True) = CSTR_EQUAL;
end;

function LoadBlockLibrary(const FileName: UnicodeString; Binding: TBinding): TBlockLibrary;
var
  Lib: TBlockLibrary;
  FullPath, LoadedPath: UnicodeString;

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
  FullPath := FullPathOf(FileName);
  { The altered search path resolves the block's own imports beside it. }
  Lib.Handle := LoadLibraryExW(PWideChar(FullPath), 0, LOAD_WITH_ALTERED_SEARCH_PATH);
  if Lib.Handle = 0 then
    raise EBlockLibrary.CreateFmt('cannot load %s: %s', [FileName, LastErrorText(FileName)]);
  try
    { A module of the same name already in the process, or one built into
      the system, is what Windows may hand back instead of the file. }
    LoadedPath := ModulePathOf(Lib.Handle);
    if not SameFileName(LongPathOf(LoadedPath), LongPathOf(FullPath)) then
      raise EBlockLibrary.CreateFmt('cannot load %s: Windows gave the module %s of that name ' +
        'instead, one already loaded or built into the system; give the block file another name',
        [FileName, LoadedPath]);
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

{ A name in the system's ANSI code page, as ParamStr gives it. }
function LoadBlockLibrary(const FileName: AnsiString; Binding: TBinding): TBlockLibrary;
begin
  Result := LoadBlockLibrary(UnicodeString(FileName), Binding);
end;

procedure UnloadBlockLibrary(var Lib: TBlockLibrary);
begin
  if Lib.Handle <> 0 then
    FreeLibrary(Lib.Handle);
  Lib := Default(TBlockLibrary);
end;

function PinName(NameProc: TPinNameProc; Index: Byte): string;
var
  Name: ShortString;
begin
  Name := '';
  NameProc(Index, Name);
  Result := Name;
end;

function InputPinName(const Lib: TBlockLibrary; Index: Byte): string;
begin
  Result := PinName(Lib.InputName, Index);
end;

function OutputPinName(const Lib: TBlockLibrary; Index: Byte): string;
begin
  Result := PinName(Lib.OutputName, Index);
end;

procedure CalculateUnder(const Lib: TBlockLibrary; ControlWord: Word; const Inputs;
  var Outputs);
var
  SavedControlWord, SavedDefault: Word;
begin
  SavedControlWord := Get8087CW;
  SavedDefault := Default8087CW;
  Set8087CW(ControlWord);
  try
    Lib.Calculate(Inputs, Outputs);
  finally
    Set8087CW(SavedControlWord);
    Default8087CW := SavedDefault;
  end;
end;

function ExtendedToHex(constref Value: Extended): string;
const
  Digits: array[0..15] of Char = '0123456789ABCDEF';
var
  I: Integer;
  Bytes: PByte;
begin
  Bytes := PByte(@Value);
  SetLength(Result, 2 * SizeOf(Extended));
  for I := 0 to SizeOf(Extended) - 1 do
  begin
    Result[2 * I + 1] := Digits[Bytes[SizeOf(Extended) - 1 - I] shr 4];
    Result[2 * I + 2] := Digits[Bytes[SizeOf(Extended) - 1 - I] and 15];
  end;
end;

end.
