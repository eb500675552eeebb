// A block library as the host sees it: loaded from its file, the seven
// exports bound by name or by ordinal, each called through the binary
// convention.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "block_contract.h"
#include "call.h"
#include "loader.h"

namespace host {

enum class Binding { by_name, by_ordinal };

// The seven exports, in the order of block::kExports.
enum class Export : std::uint8_t {
  output_name,
  input_name,
  calculate,
  num_outputs,
  num_inputs,
  sim_stop,
  sim_start
};
constexpr std::size_t kExportCount = std::size(block::kExports);

// Export values index block::kExports: each names the export at its place.
constexpr bool names_match(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) ++a, ++b;
  return *a == *b;
}
static_assert(
    kExportCount == 7 &&
        names_match(block::kExports[static_cast<int>(Export::output_name)].name, "OutputName") &&
        names_match(block::kExports[static_cast<int>(Export::input_name)].name, "InputName") &&
        names_match(block::kExports[static_cast<int>(Export::calculate)].name, "Calculate") &&
        names_match(block::kExports[static_cast<int>(Export::num_outputs)].name, "NumOutputs") &&
        names_match(block::kExports[static_cast<int>(Export::num_inputs)].name, "NumInputs") &&
        names_match(block::kExports[static_cast<int>(Export::sim_stop)].name, "SimStop") &&
        names_match(block::kExports[static_cast<int>(Export::sim_start)].name, "SimStart"),
    "host::Export and block::kExports list the exports in another order");

// Leftover bits that a Pascal host may have above the pin index in AL.
constexpr std::uint32_t kGarbageAboveIndex = 0xA5C3E100;

class BlockLibrary {
 public:
  // Throws std::runtime_error when the file cannot be loaded or an export
  // cannot be bound.
  BlockLibrary(const std::string& path, Binding binding);
  // The same for a file already open (LoadedModule).
  BlockLibrary(std::shared_ptr<const readers::FileBytes> file, Binding binding);

  const void* address(Export which) const { return exports_[static_cast<std::size_t>(which)]; }

  CallRecord num_inputs() const;
  CallRecord num_outputs() const;
  CallRecord input_name(std::uint8_t index, std::uint8_t* buffer,
                        std::uint32_t above_index = kGarbageAboveIndex) const;
  CallRecord output_name(std::uint8_t index, std::uint8_t* buffer,
                         std::uint32_t above_index = kGarbageAboveIndex) const;
  CallRecord sim_start() const;
  CallRecord sim_stop() const;
  CallRecord calculate(const std::uint8_t* input_area, std::uint8_t* output_area) const;

 private:
  CallRecord call(Export which, Signature signature, std::uintptr_t first = 0,
                  std::uintptr_t second = 0) const;
  void bind(Binding binding);

  LoadedModule module_;
  std::array<const void*, kExportCount> exports_{};
};

// The pin count a CallRecord of NumInputs or NumOutputs carries: AL alone.
inline std::uint8_t count_of(const CallRecord& record) {
  return static_cast<std::uint8_t>(record.result & 0xFF);
}

}  // namespace host
