// percentof: the percentage E1 of the base E0, A = E0 × (E1 / 100).
#pragma once

#include "block_definition.h"

struct Block : block::StandardPins<2> {
  static block::Extended formula(block::Inputs e) {
    const block::Extended q = e[1] / 100.0L;
    return e[0] * q;
  }
};
