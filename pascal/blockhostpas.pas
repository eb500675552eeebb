{ A small Pascal host of one block library, on blockapi. Its use is in
  HelpText below (blockhostpas --help). }
program blockhostpas;

{$mode objfpc}{$H+}

uses
  SysUtils, Classes, blockapi;

const
  PatternByte = $A5;
  ValueSize = 10;
  TextBufferSize = 65536;
  UsageLine = 'usage: blockhostpas LIB [--ordinal] [--cw HEX[,HEX...]] [--prefill] [--] ' +
    '(E0 E1 ... | --each FILE)';
  HelpText = UsageLine + LineEnding +
    LineEnding +
    'Loads the block library LIB (by its full path), binds its exports by name' + LineEnding +
    '(or by ordinal, --ordinal) and lists its pins: the counts, and the bytes each' + LineEnding +
    'name call wrote into a buffer full of a pattern byte, for each index up to' + LineEnding +
    'the count and for 255. Then evaluates once under the x87 control word HEX' + LineEnding +
    '(--cw, default 037F: 64-bit precision, rounding to nearest, all exceptions' + LineEnding +
    'masked) and prints each input and output as the 20 hex digits of its value,' + LineEnding +
    'sign and exponent first (4002A000000000000000 is 10). An exception raised' + LineEnding +
    'inside Calculate is reported by its Pascal class, with whether the output' + LineEnding +
    'area kept what was there before. --prefill fills both areas with the pattern' + LineEnding +
    'byte instead of zeros, and reports whether the block wrote past its outputs.' + LineEnding +
    LineEnding +
    'Values are read as blockhost reads them: decimal numbers (the nearest' + LineEnding +
    'extended value), inf, -inf, nan, or 0x and the 20 hex digits; a decimal' + LineEnding +
    'number beyond the extended range is used as an infinity (or, below half its' + LineEnding +
    'smallest denormal, as zero) with a warning. A LIB or value that starts with --' + LineEnding +
    'goes after --.' + LineEnding +
    LineEnding +
    '--each FILE evaluates every line of FILE (lines starting with # skipped),' + LineEnding +
    'reading the first NumInputs values of the line, each 20 hex digits, and' + LineEnding +
    'printing the inputs, two spaces and the outputs, one line each. With several' + LineEnding +
    'control words, the outputs under each follow one another in their order.' + LineEnding +
    LineEnding +
    'Exit status: 0 done; 1 the library could not be loaded or bound; 2 the' + LineEnding +
    'command line is wrong; 3 an exception was raised inside Calculate.';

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
  WriteLn(StdErr, UsageLine);
  WriteLn(StdErr, 'blockhostpas --help says more.');
  Halt(2);
end;

{ The bytes in hex, in the order given. }
function HexOfBytes(const Bytes; Count: Integer): string;
const
  Digits: array[0..15] of Char = '0123456789ABCDEF';
var
  I: Integer;
begin
  SetLength(Result, 2 * Count);
  for I := 0 to Count - 1 do
  begin
    Result[2 * I + 1] := Digits[PByte(@Bytes)[I] shr 4];
    Result[2 * I + 2] := Digits[PByte(@Bytes)[I] and 15];
  end;
end;

{ The 10 bytes at Value, most significant (sign and exponent) first. }
function HexOfValue(const Value): string;
begin
  Result := ExtendedToHex(Extended(Value));
end;

type
  { A value's 10 bytes as they lie in memory. }
  TExtendedParts = packed record
    Significand: QWord;
    SignExponent: Word;
  end;

function Parts(Negative: Boolean; Exponent: Word; Significand: QWord): TExtendedParts;
begin
  Result.Significand := Significand;
  Result.SignExponent := Exponent;
  if Negative then
    Result.SignExponent := Result.SignExponent or $8000;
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

{ Exactly 20 hex digits, either case, as the 10 bytes they show. }
function ReadHex(const Text: string; out Value: TExtendedParts): Boolean;
var
  I, Digit: Integer;
  Bytes: array[0..ValueSize - 1] of Byte;
begin
  if Length(Text) <> 2 * ValueSize then
    Exit(False);
  FillChar(Bytes, SizeOf(Bytes), 0);
  for I := 0 to 2 * ValueSize - 1 do
  begin
    Digit := HexDigit(Text[I + 1]);
    if Digit < 0 then
      Exit(False);
    if I mod 2 = 0 then
      Digit := Digit shl 4;
    Bytes[ValueSize - 1 - I div 2] := Bytes[ValueSize - 1 - I div 2] or Digit;
  end;
  Move(Bytes, Value, ValueSize);
  Result := True;
end;

{ Decimal numbers are rounded exactly, on integers of any size: a
  nonnegative integer in 32-bit limbs, least significant first, without
  leading zero limbs (zero has none). }
type
  TBig = array of LongWord;

procedure Normalize(var A: TBig);
var
  Count: Integer;
begin
  Count := Length(A);
  while (Count > 0) and (A[Count - 1] = 0) do
    Dec(Count);
  SetLength(A, Count);
end;

procedure MultiplyAdd(var A: TBig; Factor, Addend: LongWord);
var
  I: Integer;
  Carry: QWord;
begin
  Carry := Addend;
  for I := 0 to High(A) do
  begin
    Carry := QWord(A[I]) * Factor + Carry;
    A[I] := Lo(Carry);
    Carry := Hi(Carry);
  end;
  if Carry <> 0 then
  begin
    SetLength(A, Length(A) + 1);
    A[High(A)] := Carry;
  end;
end;

procedure MultiplyByPowerOf10(var A: TBig; Power: Integer);
begin
  while Power >= 9 do
  begin
    MultiplyAdd(A, 1000000000, 0);
    Dec(Power, 9);
  end;
  while Power > 0 do
  begin
    MultiplyAdd(A, 10, 0);
    Dec(Power);
  end;
end;

function ShiftedLeft(const A: TBig; Bits: Integer): TBig;
var
  I, Limbs: Integer;
  Shifted: QWord;
begin
  Result := nil;
  if Length(A) = 0 then
    Exit;
  Limbs := Bits div 32;
  SetLength(Result, Length(A) + Limbs + 1);
  FillChar(Result[0], Length(Result) * SizeOf(LongWord), 0);
  for I := 0 to High(A) do
  begin
    Shifted := QWord(A[I]) shl (Bits mod 32);
    Result[I + Limbs] := Result[I + Limbs] or Lo(Shifted);
    Result[I + Limbs + 1] := Hi(Shifted);
  end;
  Normalize(Result);
end;

function Compare(const A, B: TBig): Integer;
var
  I: Integer;
begin
  if Length(A) <> Length(B) then
    Exit(2 * Ord(Length(A) > Length(B)) - 1);
  for I := High(A) downto 0 do
    if A[I] <> B[I] then
      Exit(2 * Ord(A[I] > B[I]) - 1);
  Result := 0;
end;

{ A := A - B, for A >= B. }
procedure Subtract(var A: TBig; const B: TBig);
var
  I: Integer;
  Difference, Borrow: Int64;
begin
  Borrow := 0;
  for I := 0 to High(A) do
  begin
    Difference := Int64(A[I]) - Borrow;
    if I <= High(B) then
      Difference := Difference - B[I];
    Borrow := Ord(Difference < 0);
    A[I] := LongWord(Difference + Borrow shl 32);
  end;
  Normalize(A);
end;

function BitLength(const A: TBig): Integer;
var
  Top: LongWord;
begin
  Result := 0;
  if Length(A) = 0 then
    Exit;
  Result := 32 * High(A);
  Top := A[High(A)];
  while Top <> 0 do
  begin
    Inc(Result);
    Top := Top shr 1;
  end;
end;

{ Numerator * 2^Shift div Denominator, which the caller's Shift keeps below
  2^64; Half compares what is left over with half the Denominator (-1 less,
  0 equal, 1 more). }
function Quotient(const Numerator, Denominator: TBig; Shift: Integer; out Half: Integer): QWord;
var
  Remainder, Divisor, Step: TBig;
  Bit: Integer;
begin
  if Shift >= 0 then
  begin
    Remainder := ShiftedLeft(Numerator, Shift);
    Divisor := Denominator;
  end
  else
  begin
    Remainder := Copy(Numerator);
    Divisor := ShiftedLeft(Denominator, -Shift);
  end;
  Result := 0;
  for Bit := 63 downto 0 do
  begin
    Step := ShiftedLeft(Divisor, Bit);
    if Compare(Remainder, Step) >= 0 then
    begin
      Subtract(Remainder, Step);
      Result := Result or (QWord(1) shl Bit);
    end;
  end;
  Half := Compare(ShiftedLeft(Remainder, 1), Divisor);
end;

const
  ExponentBias = 16383;
  LargestExponent = $7FFE;
  IntegerBit = QWord($8000000000000000);
  { A decimal value below 10^-4951 is below half the smallest denormal,
    2^-16446; one of 10^4933 or more is beyond the largest finite value. }
  SmallestDecimalExponent = -4951;
  LargestDecimalExponent = 4933;
  { The halfway points between extended values have fewer significant
    digits than this: digits beyond it only tell whether the rest is zero. }
  SignificantDigits = 20000;

{ The nearest extended value to Digits * 10^Exponent (Digits significant
  decimal digits, the first not 0); OutOfRange if that is an infinity or
  zero. }
function NearestExtended(Negative: Boolean; const Digits: string; Exponent: Int64;
  out OutOfRange: Boolean): TExtendedParts;
var
  Numerator, Denominator: TBig;
  Significand: QWord;
  Shift, I, Chunk, Biased, Half: Integer;
begin
  OutOfRange := True;
  if Length(Digits) + Exponent > LargestDecimalExponent then
    Exit(Parts(Negative, $7FFF, IntegerBit));
  if Length(Digits) + Exponent <= SmallestDecimalExponent then
    Exit(Parts(Negative, 0, 0));
  Numerator := nil;
  I := 1;
  while I <= Length(Digits) do
  begin
    Chunk := Length(Digits) - I + 1;
    if Chunk > 9 then
      Chunk := 9;
    MultiplyByPowerOf10(Numerator, Chunk);
    MultiplyAdd(Numerator, 1, StrToInt(Copy(Digits, I, Chunk)));
    Inc(I, Chunk);
  end;
  SetLength(Denominator, 1);
  Denominator[0] := 1;
  if Exponent >= 0 then
    MultiplyByPowerOf10(Numerator, Exponent)
  else
    MultiplyByPowerOf10(Denominator, -Exponent);
  { A quotient of 63 or 64 bits, then of 64: the significand with its
    integer bit. Below the normal range, the denormals' fixed scale,
    2^-16445. }
  Shift := 63 - (BitLength(Numerator) - BitLength(Denominator));
  Significand := Quotient(Numerator, Denominator, Shift, Half);
  if Significand < IntegerBit then
  begin
    Inc(Shift);
    Significand := Quotient(Numerator, Denominator, Shift, Half);
  end;
  Biased := ExponentBias + 63 - Shift;
  if Biased < 1 then
    Significand := Quotient(Numerator, Denominator, ExponentBias + 62, Half);
  { To nearest, ties to even. }
  if (Half > 0) or ((Half = 0) and Odd(Significand)) then
    if Significand = High(QWord) then
    begin
      Significand := IntegerBit;
      Inc(Biased);
    end
    else
      Inc(Significand);
  { A denormal, or one rounded up to the smallest normal value. }
  if Biased < 1 then
    Biased := Ord(Significand >= IntegerBit);
  if Biased > LargestExponent then
    Exit(Parts(Negative, $7FFF, IntegerBit));
  OutOfRange := Significand = 0;
  Result := Parts(Negative, Biased, Significand);
end;

{ Text as blockhost reads a value (blanks around it taken off first, by
  WithoutBlanks): 0x and 20 hex digits; else, after an optional sign, inf, infinity, nan, or a decimal number, which
  is rounded to the nearest extended value (OutOfRange if it is beyond the
  extended range and read as an infinity, or below half its smallest
  denormal and read as zero). A sign before 0x makes no number, and neither
  does a hexadecimal floating-point number or a NaN's payload, nan(CHARS). }
{ Text without the spaces and tabs around it, as blockhost takes a value. }
function WithoutBlanks(const Text: string): string;
var
  First, Last: Integer;
begin
  First := 1;
  Last := Length(Text);
  while (First <= Last) and (Text[First] in [' ', #9]) do
    Inc(First);
  while (Last >= First) and (Text[Last] in [' ', #9]) do
    Dec(Last);
  Result := Copy(Text, First, Last - First + 1);
end;

function ReadValue(const Text: string; out Value: TExtendedParts;
  out OutOfRange: Boolean): Boolean;
var
  Position, Last, Point: Integer;
  Negative, AnyDigit: Boolean;
  Spelling, Digits: string;
  Exponent, Written: Int64;
  ExponentNegative: Boolean;
begin
  OutOfRange := False;
  if (Length(Text) > 2) and (Text[1] = '0') and (Text[2] in ['x', 'X']) then
    Exit(ReadHex(Copy(Text, 3, Length(Text)), Value));
  Position := 1;
  Last := Length(Text);
  Negative := (Position <= Last) and (Text[Position] = '-');
  if (Position <= Last) and (Text[Position] in ['+', '-']) then
    Inc(Position);
  Spelling := LowerCase(Copy(Text, Position, Last));
  if (Spelling = 'inf') or (Spelling = 'infinity') then
  begin
    Value := Parts(Negative, $7FFF, IntegerBit);
    Exit(True);
  end;
  { The default NaN; a payload, nan(CHARS), is refused as blockhost refuses
    it, since the C libraries read it each their own way. }
  if Spelling = 'nan' then
  begin
    Value := Parts(Negative, $7FFF, QWord($C000000000000000));
    Exit(True);
  end;
  if Copy(Spelling, 1, 2) = '0x' then
    Exit(False);
  { Significant digits, without leading zeros, and the power of 10 they are
    multiplied by. }
  Digits := '';
  Exponent := 0;
  AnyDigit := False;
  Point := 0;
  while Position <= Last do
  begin
    if Text[Position] in ['0'..'9'] then
    begin
      AnyDigit := True;
      if (Digits <> '') or (Text[Position] <> '0') then
        Digits := Digits + Text[Position];
      if Point > 0 then
        Dec(Exponent);
    end
    else if (Text[Position] = '.') and (Point = 0) then
      Point := Position
    else
      Break;
    Inc(Position);
  end;
  if not AnyDigit then
    Exit(False);
  if (Position <= Last) and (Text[Position] in ['e', 'E']) then
  begin
    Inc(Position);
    ExponentNegative := (Position <= Last) and (Text[Position] = '-');
    if (Position <= Last) and (Text[Position] in ['+', '-']) then
      Inc(Position);
    if (Position > Last) or not (Text[Position] in ['0'..'9']) then
      Exit(False);
    Written := 0;
    while (Position <= Last) and (Text[Position] in ['0'..'9']) do
    begin
      { Far beyond any range: only its sign still matters. }
      if Written < 1000000000 then
        Written := 10 * Written + Ord(Text[Position]) - Ord('0');
      Inc(Position);
    end;
    if ExponentNegative then
      Written := -Written;
    Inc(Exponent, Written);
  end;
  if Position <= Last then
    Exit(False);
  if Digits = '' then
  begin
    Value := Parts(Negative, 0, 0);
    Exit(True);
  end;
  if Length(Digits) > SignificantDigits then
  begin
    Spelling := Copy(Digits, SignificantDigits + 1, Length(Digits));
    Inc(Exponent, Length(Spelling));
    Digits := Copy(Digits, 1, SignificantDigits);
    if Spelling <> StringOfChar('0', Length(Spelling)) then
    begin
      Digits := Digits + '1';
      Dec(Exponent);
    end;
  end;
  while Digits[Length(Digits)] = '0' do
  begin
    SetLength(Digits, Length(Digits) - 1);
    Inc(Exponent);
  end;
  Result := True;
  Value := NearestExtended(Negative, Digits, Exponent, OutOfRange);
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

{ One call under ControlWord. On an exception returns its class name, else
  ''. }
function Evaluate(ControlWord: Word; const Inputs: TArea; var Outputs: TArea): string;
begin
  Result := '';
  try
    CalculateUnder(Lib, ControlWord, Inputs, Outputs);
  except
    on E: Exception do
      Result := E.ClassName;
  end;
end;

function Fill: Byte;
begin
  if Prefill then
    Result := PatternByte
  else
    Result := 0;
end;

{ What an out-of-range decimal number is read as, in blockhost's words. }
function ZeroOrInfinityText(const Value: TExtendedParts): string;
begin
  if Value.SignExponent and $7FFF = 0 then
    Result := '0'
  else
    Result := 'inf';
  if Value.SignExponent and $8000 <> 0 then
    Result := '-' + Result;
end;

{ The values of Texts into the input area: as blockhost reads them, or
  (HexOnly) as the 20 hex digits of a table's field. }
function ReadInputs(Texts: TStrings; HexOnly: Boolean; var Inputs: TArea): Boolean;
var
  I: Integer;
  Value: TExtendedParts;
  Read, OutOfRange: Boolean;
  Text: string;
begin
  FillChar(Inputs, SizeOf(Inputs), Fill);
  for I := 0 to InputCount - 1 do
  begin
    OutOfRange := False;
    Text := WithoutBlanks(Texts[I]);
    if HexOnly then
      Read := ReadHex(Text, Value)
    else
      Read := ReadValue(Text, Value, OutOfRange);
    if not Read then
    begin
      if (Length(Text) >= 2) and (Text[1] = '0') and (Text[2] in ['x', 'X']) then
        WriteLn(StdErr, 'blockhostpas: not a number: ', Text,
          ' (0x is followed by the 20 hex digits of an extended value)')
      else
        WriteLn(StdErr, 'blockhostpas: not a number: ', Text);
      Exit(False);
    end;
    if OutOfRange then
      WriteLn(StdErr, 'blockhostpas: warning: ', InputNames[I], ' = ', Text,
        ' is beyond the extended range; ', ZeroOrInfinityText(Value), ' used');
    Move(Value, Inputs[I * ValueSize], ValueSize);
  end;
  Result := True;
end;

procedure EvaluateOnce;
var
  Inputs, Outputs, Before: TArea;
  Raised: string;
  I, Last: Integer;
  ControlWordBefore, DefaultBefore: Word;
begin
  if Values.Count <> InputCount then
    Usage(Format('%d value(s) given, the block has %d input(s)', [Values.Count, InputCount]));
  if Length(ControlWords) <> 1 then
    Usage('one control word for one evaluation; several go with --each FILE');
  if not ReadInputs(Values, False, Inputs) then
    Halt(2);
  FillChar(Outputs, SizeOf(Outputs), Fill);
  Before := Outputs;
  WriteLn('cw ', IntToHex(ControlWords[0], 4));
  for I := 0 to InputCount - 1 do
    WriteLn('in ', InputNames[I], ' ', HexOfValue(Inputs[I * ValueSize]));
  ControlWordBefore := Get8087CW;
  DefaultBefore := Default8087CW;
  Raised := Evaluate(ControlWords[0], Inputs, Outputs);
  if Raised <> '' then
  begin
    WriteLn('exception ', Raised);
    if CompareByte(Outputs, Before, SizeOf(Outputs)) = 0 then
      WriteLn('output area untouched')
    else
      WriteLn('output area changed: ', HexOfBytes(Outputs, OutputCount * ValueSize));
    if (Get8087CW = ControlWordBefore) and (Default8087CW = DefaultBefore) then
      WriteLn('control word and Default8087CW as before')
    else
      WriteLn('control word ', IntToHex(Get8087CW, 4), ' and Default8087CW ',
        IntToHex(Default8087CW, 4), ', before ', IntToHex(ControlWordBefore, 4), ' and ',
        IntToHex(DefaultBefore, 4));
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
    if not ReadInputs(Fields, True, Inputs) then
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
  Argument: string;
  OptionsEnded: Boolean;
begin
  SetLength(ControlWords, 1);
  ControlWords[0] := ControlWordAllMasked;
  Values := TStringList.Create;
  OptionsEnded := False;
  I := 1;
  while I <= ParamCount do
  begin
    Argument := ParamStr(I);
    if OptionsEnded or (Copy(Argument, 1, 2) <> '--') then
    begin
      if LibraryName = '' then
        LibraryName := Argument
      else
        Values.Add(Argument);
    end
    else if Argument = '--' then
      OptionsEnded := True
    else if Argument = '--help' then
    begin
      WriteLn(HelpText);
      Halt(0);
    end
    else if Argument = '--ordinal' then
      Binding := bindByOrdinal
    else if Argument = '--prefill' then
      Prefill := True
    else if (Argument = '--cw') or (Argument = '--each') then
    begin
      if I = ParamCount then
        Usage(Argument + ' needs a value');
      Inc(I);
      if Argument = '--each' then
        EachFile := ParamStr(I)
      else
        ParseControlWords(ParamStr(I));
    end
    else
      Usage('unknown option ' + Argument);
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
