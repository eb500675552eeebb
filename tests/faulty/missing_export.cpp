// No run-stop notification at all.
#define FAULTY_SIM_STOP
#include "faulty_block.h"
