// A sound block linked with the toolchain's start files, whose _init
// (crti.o's start, crtn.o's end) DT_INIT names. With SPLICED_INTO_INIT, one
// instruction of its own sits between them in .init: code at load that no
// constructor list shows. Natively only.
#include "faulty_block.h"

#if defined(SPLICED_INTO_INIT)
asm(".pushsection .init, \"ax\", @progbits\n"
    "  nop\n"
    ".popsection");
#endif
