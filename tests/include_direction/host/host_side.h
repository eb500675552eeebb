// Reaches down, into interface/: not reported.
#pragma once

#include "contract_side.h"
