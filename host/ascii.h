// Text compared as Windows compares file names and as the command line reads
// words: the letters A to Z taken as a to z, every other byte as it is, in any
// locale.
#pragma once

#include <string>

namespace host {

inline std::string ascii_lower(std::string text) {
  for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return text;
}

}  // namespace host
