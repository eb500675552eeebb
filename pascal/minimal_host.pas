{ A host of one block in a few lines, on blockapi: loads the block file,
  evaluates it once under 64-bit precision, rounding to nearest and all
  exceptions masked, and prints each output by name, in decimal and as its
  20 hex digits (sign and exponent first).

    minimal_host BLOCK.dll E0 E1 ...

  Built by Free Pascal's compiler for i386-win32, blockapi.pas beside this
  file, with the compiler's configuration (build/fpc-cross/fpc.cfg for the
  cross compiler that this repository's tools/build-fpc-cross makes):

    ppcross386 -n @fpc.cfg minimal_host.pas }
program minimal_host;

{$mode objfpc}{$H+}

uses
  SysUtils, blockapi;

procedure Fail(const Problem: string; Status: Integer);
begin
  WriteLn(StdErr, 'minimal_host: ', Problem);
  Halt(Status);
end;

var
  Lib: TBlockLibrary;
  Inputs, Outputs: TExtendedArray;
  I, Code: Integer;
begin
  if ParamCount < 1 then
    Fail('usage: minimal_host BLOCK.dll E0 E1 ...', 2);
  try
    Lib := LoadBlockLibrary(ParamStr(1), bindByName);
  except
    on E: EBlockLibrary do
      Fail(E.Message, 1);
  end;
  if ParamCount - 1 <> Lib.NumInputs() then
    Fail(Format('the block has %d input(s)', [Lib.NumInputs()]), 2);
  for I := 0 to Lib.NumInputs() - 1 do
  begin
    Val(ParamStr(I + 2), Inputs[I], Code);
    if Code <> 0 then
      Fail('not a number: ' + ParamStr(I + 2), 2);
  end;
  Lib.SimStart();
  CalculateUnder(Lib, ControlWordAllMasked, Inputs, Outputs);
  for I := 0 to Lib.NumOutputs() - 1 do
    WriteLn(OutputPinName(Lib, I), ' = ', Outputs[I], '  ', ExtendedToHex(Outputs[I]));
  Lib.SimStop();
  UnloadBlockLibrary(Lib);
end.
