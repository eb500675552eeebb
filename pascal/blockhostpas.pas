{ A small Pascal host of one block library, on blockapi:

    blockhostpas LIB [--ordinal] [--cw HEX] [--prefill] E0 E1 ...
    blockhostpas LIB [--ordinal] [--cw HEX] [--prefill] --each FILE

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
  spaces and the outputs, one line each.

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

type
  TArea = packed array[0..SizeOf(TExtendedArray) - 1] of Byte;

var
  Lib: TBlockLibrary;
  Binding: TBinding = bindByName;
  ControlWord: Word = DefaultControlWord;
  Prefill: Boolean = False;
  LibraryName: string = '';
  EachFile: string = '';
  Values: TStringList;
  InputCount, OutputCount: Byte;
  InputNames, OutputNames: array of string;

procedure Usage(const Problem: string);
begin
  WriteLn(StdErr, 'blockhostpas: ', Problem);
  WriteLn(StdErr, 'usage: blockhostpas LIB [--ordinal] [--cw HEX] [--prefill] (E0 E1 ... | --each FILE)');
  Halt(2);
end;

function HexOfBytes(const Bytes; Count: Integer): string;
var
  I: Integer;
begin
  Result := '';
  for I := 0 to Count - 1 do
    Result := Result + IntToHex(PByte(@Bytes)[I], 2);
end;

{ The 10 bytes at Value, most significant (sign and exponent) first. }
function HexOfValue(const Value): string;
var
  I: Integer;
begin
  Result := '';
  for I := ValueSize - 1 downto 0 do
    Result := Result + IntToHex(PByte(@Value)[I], 2);
end;

{ 20 hex digits (optionally after 0x) as the 10 bytes they show; else a
  decimal number by Val. }
function ReadValue(Text: string; var Value): Boolean;
var
  I, Digit, Code: Integer;
  Decimal: Extended;
begin
  if (Length(Text) = 22) and (LowerCase(Copy(Text, 1, 2)) = '0x') then
    Delete(Text, 1, 2);
  if Length(Text) = 2 * ValueSize then
  begin
    for I := 0 to ValueSize - 1 do
    begin
      Val('$' + Copy(Text, 2 * I + 1, 2), Digit, Code);
      if Code <> 0 then
        Break;
      PByte(@Value)[ValueSize - 1 - I] := Digit;
    end;
    if Code = 0 then
      Exit(True);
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

procedure ListPins(Show: Boolean);
var
  I: Integer;
begin
  InputCount := Lib.NumInputs();
  OutputCount := Lib.NumOutputs();
  if Show then
    WriteLn('inputs ', InputCount);
  SetLength(InputNames, InputCount);
  for I := 0 to InputCount - 1 do
    InputNames[I] := ShowName('input', Lib.InputName, I, Show);
  ShowName('input', Lib.InputName, InputCount, Show);
  if InputCount < 255 then
    ShowName('input', Lib.InputName, 255, Show);
  if Show then
    WriteLn('outputs ', OutputCount);
  SetLength(OutputNames, OutputCount);
  for I := 0 to OutputCount - 1 do
    OutputNames[I] := ShowName('output', Lib.OutputName, I, Show);
  ShowName('output', Lib.OutputName, OutputCount, Show);
  if OutputCount < 255 then
    ShowName('output', Lib.OutputName, 255, Show);
end;

{ One call under ControlWord. On an exception returns its class name (the
  control word back to the default first, since handling it may leave any),
  else ''. }
function Evaluate(const Inputs: TArea; var Outputs: TArea): string;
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
  if not ReadInputs(Values, Inputs) then
    Halt(2);
  FillChar(Outputs, SizeOf(Outputs), Fill);
  Before := Outputs;
  WriteLn('cw ', IntToHex(ControlWord, 4));
  for I := 0 to InputCount - 1 do
    WriteLn('in ', InputNames[I], ' ', HexOfValue(Inputs[I * ValueSize]));
  Raised := Evaluate(Inputs, Outputs);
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
  Source: TextFile;
  Line, Shown: string;
  Fields: TStringList;
  Inputs, Outputs: TArea;
  Raised: string;
  I: Integer;
begin
  Fields := TStringList.Create;
  Fields.Delimiter := ' ';
  Fields.StrictDelimiter := False;
  AssignFile(Source, EachFile);
  {$I-}Reset(Source);{$I+}
  if IOResult <> 0 then
    Usage('cannot read ' + EachFile);
  while not Eof(Source) do
  begin
    ReadLn(Source, Line);
    if (Trim(Line) = '') or (Line[1] = '#') then
      Continue;
    Fields.DelimitedText := Trim(Line);
    if Fields.Count < InputCount then
      Usage('too few values in line: ' + Line);
    if not ReadInputs(Fields, Inputs) then
      Halt(2);
    FillChar(Outputs, SizeOf(Outputs), Fill);
    Raised := Evaluate(Inputs, Outputs);
    Shown := '';
    for I := 0 to InputCount - 1 do
      Shown := Shown + HexOfValue(Inputs[I * ValueSize]) + ' ';
    Shown := Shown + ' ';
    if Raised <> '' then
    begin
      Shown := Shown + 'exception ' + Raised;
      ExitCode := 3;
    end
    else
      for I := 0 to OutputCount - 1 do
        Shown := Shown + HexOfValue(Outputs[I * ValueSize]) + ' ';
    WriteLn(TrimRight(Shown));
  end;
  CloseFile(Source);
  Fields.Free;
end;

procedure ParseCommandLine;
var
  I, Code: Integer;
  Parsed: LongInt;
begin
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
      begin
        Val('$' + StringReplace(ParamStr(I), '0x', '', [rfIgnoreCase]), Parsed, Code);
        if (Code <> 0) or (Parsed < 0) or (Parsed > $FFFF) then
          Usage('not a control word: ' + ParamStr(I));
        ControlWord := Parsed;
      end;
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
