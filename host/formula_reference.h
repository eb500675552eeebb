// Hand-written x87 routines doing each block's steps with the blocks' own
// convention: the reference a block's Calculate is checked and measured against.
#pragma once

#include <string>

#include "block_contract.h"

namespace host {

// The reference routine for a block name, or nullptr for a block unknown here.
block::CalculateFn* reference_for(const std::string& block_name);

}  // namespace host
