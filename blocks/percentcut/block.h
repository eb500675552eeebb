// percentcut: the base E1 reduced by the percentage E0, A = E1 × (1 − E0 / 100).
#pragma once

#include "block_definition.h"

struct Block : block::StandardPins<2> {
  static block::Extended formula(block::Inputs e) {
    const block::Extended q = e[0] / 100.0L;
    const block::Extended r = 1.0L - q;
    return e[1] * r;
  }
};
