// Prints the known blocks' pins and worked examples, for the README check
// and for the README.txt of an author's package:
//
//   block NAME
//   description TEXT
//   inputs E0 E1
//   outputs A
//   unused E1             (only where an input is read by no step)
//   example 200 50
//   worked 4005C800000000000000<TAB>exactly 100   (its outputs, and whence)
#include <cstdio>

#include "known_blocks.h"

int main() {
  for (const host::KnownBlock& block : host::known_blocks()) {
    std::printf("block %s\ndescription %s\ninputs", block.name.c_str(), block.description.c_str());
    for (const auto& pin : block.inputs) std::printf(" %s", pin.c_str());
    std::printf("\noutputs");
    for (const auto& pin : block.outputs) std::printf(" %s", pin.c_str());
    std::printf("\n");
    const std::vector<std::string> unused = host::unused_inputs(block);
    if (!unused.empty()) {
      std::printf("unused");
      for (const auto& pin : unused) std::printf(" %s", pin.c_str());
      std::printf("\n");
    }
    for (const block::Example& example : block.examples) {
      std::printf("example %s\n", example.inputs);
      std::printf("worked %s\t%s\n", example.outputs, example.source);
    }
  }
  return 0;
}
