// percentadd: the base E1 increased by the percentage E0, A = E1 × (E0 / 100 + 1).
#pragma once

#include "block_definition.h"

struct Block : block::StandardPins<2> {
  static block::Extended formula(block::Inputs e) {
    const block::Extended q = e[0] / 100.0L;
    const block::Extended r = q + 1.0L;
    return e[1] * r;
  }
};
