// Reaches beside it at the top, into tests/.
#pragma once

#include "../tests/test_side.h"
