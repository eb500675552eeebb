// Reaches up, into host/.
#pragma once

#include "host_side.h"
