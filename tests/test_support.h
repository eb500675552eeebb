// What the block tests share: where the libraries are, and how they are
// loaded and called.
#pragma once

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "block_library.h"
#include "extended.h"
#include "known_blocks.h"

namespace tests {

// Every block the tests know: the block list and the fixture blocks.
inline std::vector<std::string> block_names() {
  std::vector<std::string> names;
  for (const host::KnownBlock& block : host::known_blocks()) names.push_back(block.name);
  return names;
}

inline const host::KnownBlock& known_block(const std::string& name) {
  const host::KnownBlock* block = host::find_known_block(name);
  if (block == nullptr) throw std::runtime_error("no known block " + name);
  return *block;
}

// The built library of a block: in dist/ for the blocks users get, in the
// build tree for the fixtures.
std::string block_file(const std::string& name);

inline std::vector<host::Binding> bindings() {
  if (host::LoadedModule::kHasOrdinals) return {host::Binding::by_name, host::Binding::by_ordinal};
  return {host::Binding::by_name};
}

inline const char* binding_name(host::Binding binding) {
  return binding == host::Binding::by_name ? "ByName" : "ByOrdinal";
}

// A block library and a binding, the parameter of the contract tests.
struct BlockUnderTest {
  std::string name;
  host::Binding binding;
};

inline void PrintTo(const BlockUnderTest& block, std::ostream* out) {
  *out << block.name << " bound " << binding_name(block.binding);
}

inline std::vector<BlockUnderTest> every_block_and_binding() {
  std::vector<BlockUnderTest> all;
  for (const auto& name : block_names())
    for (host::Binding binding : bindings()) all.push_back({name, binding});
  return all;
}

inline std::string block_test_name(const testing::TestParamInfo<std::string>& info) {
  return info.param;
}

inline std::string test_name(const testing::TestParamInfo<BlockUnderTest>& info) {
  return info.param.name + binding_name(info.param.binding);
}

// The machine-state checks every call must pass, whatever it computes.
inline void expect_convention_kept(const host::CallRecord& record, const std::string& what) {
  EXPECT_EQ(record.fault, host::Fault::none)
      << what << ": fault code 0x" << std::hex << record.fault_code;
  EXPECT_TRUE(record.callee_saved_preserved()) << what << ": EBX, ESI, EDI or EBP changed";
  EXPECT_TRUE(record.stack_balanced()) << what << ": ESP not restored";
  EXPECT_TRUE(record.fpu_stack_empty())
      << what << ": x87 tag word 0x" << std::hex << record.tag_word_after;
  EXPECT_TRUE(record.control_word_kept())
      << what << ": control word 0x" << std::hex << record.control_word_before << " became 0x"
      << record.control_word_after;
}

inline std::string hex_of(const std::uint8_t* bytes, std::size_t size) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  for (std::size_t i = 0; i < size; ++i) {
    if (i != 0) text += ' ';
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 0xF];
  }
  return text;
}

}  // namespace tests
