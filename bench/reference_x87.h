// Hand-written x87 routines doing each block's steps with the blocks' own
// convention: the practical limit a block's Calculate is measured against.
#pragma once

#include <string>

#include "block_contract.h"

namespace bench {

// The reference routine for a block name, or nullptr for a block unknown here.
block::CalculateFn* reference_for(const std::string& block_name);

}  // namespace bench
