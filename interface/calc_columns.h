// The columns that blockhost calc --csv adds after a signal's own, defined
// once for calc, for compare, which reads them back from a record, and for
// the pin rules (block_pin_rules.h), which keep a pin from taking one of
// their names: a column for each output pin, named as the pin; with --bytes,
// the pin's name and kBytesSuffix for each input and output, and
// kControlWord; and last kError. Freestanding, as the blocks are built.
#pragma once

namespace calc_columns {

inline constexpr char kBytesSuffix[] = " bytes";  // after a pin's name: its stored bytes
inline constexpr char kControlWord[] = "control word";
inline constexpr char kError[] = "error";

// The columns named alike whatever the block's pins.
inline constexpr const char* kFixedNames[] = {kControlWord, kError};

}  // namespace calc_columns
