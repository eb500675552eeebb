// The rules of block_pin_rules.h over one block's pins, compiled for each
// block library before its exports (add_block): a block whose pins break
// them is refused as it compiles, and its library is not built. Defines
// nothing.
#include "block.h"
#include "block_definition.h"
#include "block_pin_rules.h"

static_assert(sizeof(block::CheckedPinColumns<Block::input_names, Block::output_names,
                                              Block::longest_pin_name>) > 0);
