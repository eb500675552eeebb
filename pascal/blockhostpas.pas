{ A small Pascal host of one block library, on blockapi:

    blockhostpas LIB [--ordinal] [--cw HEX] [--prefill] E0 E1 ...
    blockhostpas LIB [--ordinal] [--cw HEX,...] [--prefill] --each FILE

  lists the pins (the counts, and the bytes each name call wrote into a
  buffer full of a pattern byte, for each index up to the count and for 255),
  then evaluates once under the x87 control word HEX (default 037F: 64-bit
  precision, rounding to nearest, all exceptions masked). A value is the 20
  hex digits of its 10 bytes as the x87 writes them, sign and exponent first
  (4002A000000000000000 is 10), or a decimal number read by Val. Outputs
  print the same way. An exception raised inside Calculate is reported by its
  Pascal class, with whether the output area kept what was there before.
  --prefill fills both areas with the pattern byte instead of zeros, and
  reports whether the block wrote past its outputs.

  --each FILE evaluates every line of FILE (lines starting with # skipped),
  reading the first NumInputs values of the line and printing the inputs, two
  spaces and the outputs, one line each. With several control words, the
  outputs under each follow one another in their order.

  Exit status: 0 done, 1 the library could not be bound, 2 a bad command
  line, 3 an exception was raised inside Calculate. }
program blockhostpas;

{$mode objfpc}{$H+}

uses
  SysUtils, Classes, blockapi;

const
  PatternByte = $A5;
  DefaultControlWord = $037F;
  ValueSize = 10;
  TextBufferSize = 65536;

type
  TArea = packed array[0..SizeOf(TExtendedArray) - 1] of Byte;
  TNames = array of string;

var
  Lib: TBlockLibrary;
  Binding: TBinding = bindByName;
  ControlWords: array of Word;
  Prefill: Boolean = False;
  LibraryName: string = '';
  EachFile: string = '';
  Values: TStringList;
  InputCount, OutputCount: Byte;
  InputNames, OutputNames: TNames;
  { Text files write through 256 bytes by default: a system call each, and
    under Wine each of those is a round trip to its server. }
  OutputBuffer: array[0..TextBufferSize - 1] of Byte;

procedure Usage(const Problem: string);
begin
  WriteLn(StdErr, 'blockhostpas: ', Problem);
  WriteLn(StdErr, 'usage: blockhostpas LIB [--ordinal] [--cw HEX[,HEX...]] [--prefill] (E0 E1 ... | --each FILE)');
  Halt(2);
end;

{ The bytes in hex, in the order given (Step 1) or from the last (Step -1).
  Built in place: a file of values makes many of these. }
function HexOf(const Bytes; Count, Step: Integer): string;
const
  Digits: array[0..15] of Char = '0123456789ABCDEF';
var
  I, Index: Integer;
begin
  SetLength(Result, 2 * Count);
  for I := 0 to Count - 1 do
  begin
    if Step > 0 then
      Index := I
    else
      Index := Count - 1 - I;
    Result[2 * I + 1] := Digits[PByte(@Bytes)[Index] shr 4];
    Result[2 * I + 2] := Digits[PByte(@Bytes)[Index] and 15];
  end;
end;

function HexOfBytes(const Bytes; Count: Integer): string;
begin
  Result := HexOf(Bytes, Count, 1);
end;

{ The 10 bytes at Value, most significant (sign and exponent) first. }
function HexOfValue(const Value): string;
begin
  Result := HexOf(Value, ValueSize, -1);
end;

function HexDigit(C: Char): Integer;
begin
  case C of
    '0'..'9': Result := Ord(C) - Ord('0');
    'A'..'F': Result := Ord(C) - Ord('A') + 10;
    'a'..'f': Result := Ord(C) - Ord('a') + 10;
  else
    Result := -1;
  end;
end;

{ 20 hex digits (optionally after 0x) as the 10 bytes they show; else a
  decimal number by Val. }
function ReadValue(const Text: string; var Value): Boolean;
var
  I, First, High, Low, Code: Integer;
  Bytes: array[0..ValueSize - 1] of Byte;
  Decimal: Extended;
begin
  First := 1;
  if (Length(Text) = 2 * ValueSize + 2) and (Text[1] = '0') and (Text[2] in ['x', 'X']) then
    First := 3;
  if Length(Text) - First + 1 = 2 * ValueSize then
  begin
    for I := 0 to ValueSize - 1 do
    begin
      High := HexDigit(Text[First + 2 * I]);
      Low := HexDigit(Text[First + 2 * I + 1]);
      if (High < 0) or (Low < 0) then
        Break;
      Bytes[ValueSize - 1 - I] := High * 16 + Low;
    end;
    if (High >= 0) and (Low >= 0) then
    begin
      Move(Bytes, Value, ValueSize);
      Exit(True);
    end;
  end;
  Val(Text, Decimal, Code);
  Result := Code = 0;
  if Result then
    Extended(Value) := Decimal;
end;

{ The name a pin call writes, into a ShortString full of the pattern byte;
  prints the bytes written (up to the last one that is not the pattern), or
  "-" for none, and returns the name. }
function ShowName(const Kind: string; NameProc: TPinNameProc; Index: Byte; Show: Boolean): string;
var
  Buffer: ShortString;
  Written: Integer;
begin
  FillChar(Buffer, SizeOf(Buffer), PatternByte);
  NameProc(Index, Buffer);
  Written := SizeOf(Buffer);
  while (Written > 0) and (PByte(@Buffer)[Written - 1] = PatternByte) do
    Dec(Written);
  if Written = 0 then
  begin
    if Show then
      WriteLn(Kind, ' ', Index, '  -');
    Exit(IntToStr(Index));
  end;
  Result := Buffer;
  if not Show then
    Exit;
  if Written = Length(Buffer) + 1 then
    WriteLn(Kind, ' ', Index, '  ', HexOfBytes(Buffer, Written), '  ', Result)
  else
    WriteLn(Kind, ' ', Index, '  ', HexOfBytes(Buffer, Written), '  (not a ShortString of its length)');
end;

{ One kind of pin: the count, each name, then the calls past the count (the
  count itself, and 255), which must write nothing. }
procedure ListPinsOf(const Kind: string; Count: Byte; NameProc: TPinNameProc;
  var Names: TNames; Show: Boolean);
var
  I: Integer;
begin
  if Show then
    WriteLn(Kind, 's ', Count);
  SetLength(Names, Count);
  for I := 0 to Count - 1 do
    Names[I] := ShowName(Kind, NameProc, I, Show);
  ShowName(Kind, NameProc, Count, Show);
  if Count < 255 then
    ShowName(Kind, NameProc, 255, Show);
end;

procedure ListPins(Show: Boolean);
begin
  InputCount := Lib.NumInputs();
  OutputCount := Lib.NumOutputs();
  ListPinsOf('input', InputCount, Lib.InputName, InputNames, Show);
  ListPinsOf('output', OutputCount, Lib.OutputName, OutputNames, Show);
end;

{ One call under ControlWord. On an exception returns its class name (the
  control word back to the default first, since handling it may leave any),
  else ''. }
function Evaluate(ControlWord: Word; const Inputs: TArea; var Outputs: TArea): string;
begin
  Result := '';
  try
    Set8087CW(ControlWord);
    Lib.Calculate(Inputs, Outputs);
    Set8087CW(DefaultControlWord);
  except
    on E: Exception do
    begin
      Set8087CW(DefaultControlWord);
      Result := E.ClassName;
    end;
  end;
end;

function Fill: Byte;
begin
  if Prefill then
    Result := PatternByte
  else
    Result := 0;
end;

function ReadInputs(Texts: TStrings; var Inputs: TArea): Boolean;
var
  I: Integer;
begin
  FillChar(Inputs, SizeOf(Inputs), Fill);
  for I := 0 to InputCount - 1 do
    if not ReadValue(Texts[I], Inputs[I * ValueSize]) then
    begin
      WriteLn(StdErr, 'blockhostpas: not a value: ', Texts[I]);
      Exit(False);
    end;
  Result := True;
end;

procedure EvaluateOnce;
var
  Inputs, Outputs, Before: TArea;
  Raised: string;
  I, Last: Integer;
begin
  if Values.Count <> InputCount then
    Usage(Format('%d value(s) given, the block has %d input(s)', [Values.Count, InputCount]));
  if Length(ControlWords) <> 1 then
    Usage('one control word for one evaluation; several go with --each FILE');
  if not ReadInputs(Values, Inputs) then
    Halt(2);
  FillChar(Outputs, SizeOf(Outputs), Fill);
  Before := Outputs;
  WriteLn('cw ', IntToHex(ControlWords[0], 4));
  for I := 0 to InputCount - 1 do
    WriteLn('in ', InputNames[I], ' ', HexOfValue(Inputs[I * ValueSize]));
  Raised := Evaluate(ControlWords[0], Inputs, Outputs);
  if Raised <> '' then
  begin
    WriteLn('exception ', Raised);
    if CompareByte(Outputs, Before, SizeOf(Outputs)) = 0 then
      WriteLn('output area untouched')
    else
      WriteLn('output area changed: ', HexOfBytes(Outputs, OutputCount * ValueSize));
    ExitCode := 3;
    Exit;
  end;
  for I := 0 to OutputCount - 1 do
    WriteLn('out ', OutputNames[I], ' ', HexOfValue(Outputs[I * ValueSize]));
  if Prefill then
  begin
    Last := SizeOf(Outputs);
    while (Last > OutputCount * ValueSize) and (Outputs[Last - 1] = Before[Last - 1]) do
      Dec(Last);
    if Last = OutputCount * ValueSize then
      WriteLn('rest of the output area untouched')
    else
      WriteLn('wrote past its outputs, up to byte ', Last - 1);
  end;
end;

procedure EvaluateEach;
var
  Lines, Fields: TStringList;
  Line: string;
  Inputs, Outputs: TArea;
  Raised: string;
  I, Setting: Integer;
  FlushEachLine: CodePointer;
begin
  Lines := TStringList.Create;
  try
    Lines.LoadFromFile(EachFile);
  except
    on E: Exception do
      Usage('cannot read ' + EachFile + ': ' + E.Message);
  end;
  Fields := TStringList.Create;
  Fields.Delimiter := ' ';
  Fields.StrictDelimiter := False;
  { Standard output is flushed after each line; here only when the buffer is
    full, and at the end. }
  SetTextBuf(Output, OutputBuffer, SizeOf(OutputBuffer));
  FlushEachLine := TextRec(Output).FlushFunc;
  TextRec(Output).FlushFunc := nil;
  for Line in Lines do
  begin
    if (Trim(Line) = '') or (Line[1] = '#') then
      Continue;
    Fields.DelimitedText := Trim(Line);
    if Fields.Count < InputCount then
      Usage('too few values in line: ' + Line);
    if not ReadInputs(Fields, Inputs) then
      Halt(2);
    { Written piece by piece: a line grown by concatenation is reallocated
      at each step, which costs more than all the rest. }
    for I := 0 to InputCount - 1 do
    begin
      if I > 0 then
        Write(' ');
      Write(HexOfValue(Inputs[I * ValueSize]));
    end;
    if InputCount > 0 then
      Write(' ');
    for Setting := 0 to High(ControlWords) do
    begin
      FillChar(Outputs, SizeOf(Outputs), Fill);
      Raised := Evaluate(ControlWords[Setting], Inputs, Outputs);
      if Raised <> '' then
      begin
        Write(' exception ', Raised);
        ExitCode := 3;
      end
      else
        for I := 0 to OutputCount - 1 do
          Write(' ', HexOfValue(Outputs[I * ValueSize]));
    end;
    WriteLn;
  end;
  Fields.Free;
  Lines.Free;
  Flush(Output);
  TextRec(Output).FlushFunc := FlushEachLine;
end;

{ HEX[,HEX...] as the control words they name. }
procedure ParseControlWords(const Text: string);
var
  Words: TStringList;
  Digits: string;
  I, Code: Integer;
  Parsed: LongInt;
begin
  Words := TStringList.Create;
  Words.Delimiter := ',';
  Words.StrictDelimiter := True;
  Words.DelimitedText := Text;
  if Words.Count = 0 then
    Usage('--cw needs at least one control word');
  SetLength(ControlWords, Words.Count);
  for I := 0 to Words.Count - 1 do
  begin
    Digits := Words[I];
    if LowerCase(Copy(Digits, 1, 2)) = '0x' then
      Delete(Digits, 1, 2);
    Val('$' + Digits, Parsed, Code);
    if (Digits = '') or (Code <> 0) or (Parsed < 0) or (Parsed > $FFFF) then
      Usage('not a control word: ' + Words[I]);
    ControlWords[I] := Parsed;
  end;
  Words.Free;
end;

procedure ParseCommandLine;
var
  I: Integer;
begin
  SetLength(ControlWords, 1);
  ControlWords[0] := DefaultControlWord;
  Values := TStringList.Create;
  I := 1;
  while I <= ParamCount do
  begin
    if ParamStr(I) = '--ordinal' then
      Binding := bindByOrdinal
    else if ParamStr(I) = '--prefill' then
      Prefill := True
    else if (ParamStr(I) = '--cw') or (ParamStr(I) = '--each') then
    begin
      if I = ParamCount then
        Usage(ParamStr(I) + ' needs a value');
      Inc(I);
      if ParamStr(I - 1) = '--each' then
        EachFile := ParamStr(I)
      else
        ParseControlWords(ParamStr(I));
    end
    else if LibraryName = '' then
      LibraryName := ParamStr(I)
    else
      Values.Add(ParamStr(I));
    Inc(I);
  end;
  if LibraryName = '' then
    Usage('no library given');
  if (EachFile <> '') and (Values.Count > 0) then
    Usage('values and --each FILE together');
end;

begin
  ParseCommandLine;
  try
    Lib := LoadBlockLibrary(LibraryName, Binding);
  except
    on E: EBlockLibrary do
    begin
      WriteLn(StdErr, 'blockhostpas: ', E.Message);
      Halt(1);
    end;
  end;
  if EachFile = '' then
  begin
    WriteLn('library ', LibraryName);
    if Binding = bindByName then
      WriteLn('bound by name')
    else
      WriteLn('bound by ordinal');
  end;
  Lib.SimStart();
  ListPins(EachFile = '');
  if EachFile <> '' then
    EvaluateEach
  else if Values.Count > 0 then
    EvaluateOnce;
  Lib.SimStop();
  UnloadBlockLibrary(Lib);
end.
