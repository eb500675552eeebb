// A block that builds, and its author's edit (edited.h), which the next
// build must refuse: a description with quotes inside.
#pragma once
#include "block_definition.h"
struct Block : block::StandardPins<1> {
  static constexpr char description[] = "Double: \"A\" = E0 * 2";
  static constexpr auto formula(auto e) { return e[0] * 2.0L; }
};
