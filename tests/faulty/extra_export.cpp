// One export more than the seven.
#include "faulty_block.h"

extern "C" FAULTY_EXPORT void REGISTER_CALL Reset() {}
