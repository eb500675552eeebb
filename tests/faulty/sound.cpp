// No fault of its own: with another export table, the swapped-ordinals and
// extra-export libraries.
#include "faulty_block.h"
