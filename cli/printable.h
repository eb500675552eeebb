// Text made fit to print or to put in JSON, whatever bytes it holds: what a
// library supplied or wrote, and what a worker said instead of a reply.
#pragma once

#include <cstddef>
#include <string>

#include "worker.h"

namespace cli {

// Text of no known encoding made fit for a JSON string: each byte from 0x80
// up stands for the code point of the same number.
std::string json_text(const std::string& bytes);

// Bytes of no known content as one quoted line: printable ASCII as it is,
// the rest escaped, and at most `longest` of them.
std::string printable_bytes(const std::string& bytes, std::size_t longest);
// Text a library supplied (a pin name, an export, a version string) made
// safe to print: printable ASCII and UTF-8 as they are, a control byte or
// a byte of no character escaped ("\n", "\x1B"). Text already escaped by
// printable_bytes reads the same.
std::string escaped(const std::string& text);
// "wrote 5 byte(s) to its standard output or error: "done\n""
std::string captured_text(const host::CapturedOutput& captured);

}  // namespace cli
