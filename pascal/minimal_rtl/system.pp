{ A System unit for block libraries, in place of Free Pascal's own: the
  types the compiler asks the System unit for, and the one helper a
  block's pin names call. Nothing in it runs at load, keeps a variable or
  calls the operating system, so a library on it imports nothing.

  Which types and helpers the compiler looks up is a matter of its version
  (this is 3.2.2's list). A block that uses more (a string operation, a
  heap, exceptions, I/O) stops compiling with "Unknown compilerproc" or
  "Internal type ... was not found", which is the point: a block needs none
  of them. }
unit system;

{ Short string parameters are open, as in Free Pascal's own System unit:
  the caller passes the destination's room with it. }
{$P+}

interface

type
  HRESULT = LongInt;
  { Frames of try..finally and exceptions, which a block does not use but
    the compiler declares against. }
  jmp_buf = packed record
    ebx, esi, edi: LongInt;
    bp, sp, pc: Pointer;
  end;
  PJmp_buf = ^jmp_buf;
  PExceptAddr = ^TExceptAddr;
  TExceptAddr = record
    buf: PJmp_buf;
    next: PExceptAddr;
    frametype: LongInt;
  end;
  TGUID = packed record
    D1: LongWord;
    D2, D3: Word;
    D4: array[0..7] of Byte;
  end;
  { Kinds of type information, in the compiler's own order. }
{$MINENUMSIZE 1}
  TTypeKind = (tkUnknown, tkInteger, tkChar, tkEnumeration, tkFloat,
    tkSet, tkMethod, tkSString, tkLString, tkAString,
    tkWString, tkVariant, tkArray, tkRecord, tkInterface,
    tkClass, tkObject, tkWChar, tkBool, tkInt64, tkQWord,
    tkDynArray, tkInterfaceRaw, tkProcVar, tkUString, tkUChar,
    tkHelper, tkFile, tkClassRef, tkPointer);
{$MINENUMSIZE DEFAULT}

{ Res := Sstr for short strings: the length byte and the characters, cut to
  the room Res has; nothing after them is written. }
procedure fpc_shortstr_to_shortstr(var res: ShortString; const sstr: ShortString); compilerproc;
{ Called by a library's main block, which the entry point (sysinitpas)
  never runs; the compiler asks for it all the same. }
procedure fpc_LibInitializeUnits; compilerproc;

implementation

procedure fpc_shortstr_to_shortstr(var res: ShortString; const sstr: ShortString);
  [public, alias: 'FPC_SHORTSTR_TO_SHORTSTR']; compilerproc;
var
  Index, Count: Byte;
begin
  Count := Byte(sstr[0]);
  if Count > High(res) then
    Count := High(res);
  res[0] := Char(Count);
  for Index := 1 to Count do
    res[Index] := sstr[Index];
end;

procedure fpc_LibInitializeUnits; [public, alias: 'FPC_LIBINITIALIZEUNITS']; compilerproc;
begin
end;

end.
