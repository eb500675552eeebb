/* Sections of a block DLL: code, the export table with the constant data,
   resources and base relocations. Unlike the default script it lays down no import
   directory (a block imports nothing) and no constructor lists (a block runs
   no code at load). Anything else a block brings in ends up as a section of
   its own, where the tests see it. */
OUTPUT_FORMAT(pei-i386)
SECTIONS
{
  . = SIZEOF_HEADERS;
  . = ALIGN(__section_alignment__);
  .text __image_base__ + ( __section_alignment__ < 0x1000 ? . : __section_alignment__ ) :
  {
    *(.text)
    *(SORT(.text$*))
    *(.text.*)
  }
  /* One section for both, as each section takes a file block of its own:
     GNU ld fills in the export directory only from a section named .edata,
     so the constants follow the export table there. The directory's size
     then covers them too; a loader reads that size only to tell forwarders,
     and every exported address is in .text. */
  .edata BLOCK(__section_alignment__) :
  {
    *(.edata)
    *(.rdata)
    *(SORT(.rdata$*))
  }
  .rsrc BLOCK(__section_alignment__) : SUBALIGN(4)
  {
    KEEP (*(.rsrc))
    KEEP (*(.rsrc$*))
  }
  .reloc BLOCK(__section_alignment__) :
  {
    *(.reloc)
  }
  /DISCARD/ :
  {
    *(.drectve)
    *(.note.GNU-stack)
    *(.gnu.lto_*)
  }
}
