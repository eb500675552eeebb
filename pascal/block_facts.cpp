// What the Pascal host's tests need to know of a block, from the definition
// its library is compiled from, for pascal_test.cmake to read:
//
//   block_facts NAME
//   inputs 3
//   raises nothing: REASON         only when no input can raise an exception
//   example<TAB>2 3 4<TAB>4002A000000000000000 BFFEAAAAAAAAAAAAAAAB
//
// one example line per worked example, in the definition's order. Exit 2
// for a name the tests do not know.
#include <cstdio>
#include <string>

#include "known_blocks.h"

int main(int argc, char** argv) {
  const host::KnownBlock* block = argc == 2 ? host::find_known_block(argv[1]) : nullptr;
  if (block == nullptr) {
    std::fprintf(stderr, "usage: block_facts NAME, one of %s\n", host::known_block_names().c_str());
    return 2;
  }
  std::printf("inputs %zu\n", block->inputs.size());
  const std::string no_exception = host::why_no_exception_can_arise(*block);
  if (!no_exception.empty()) std::printf("raises nothing: %s\n", no_exception.c_str());
  for (const block::Example& example : block->examples)
    std::printf("example\t%s\t%s\n", example.inputs, example.outputs);
  return 0;
}
