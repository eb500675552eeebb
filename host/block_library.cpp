#include "block_library.h"

#include <stdexcept>

namespace host {

BlockLibrary::BlockLibrary(const std::string& path, Binding binding) : module_(path) {
  bind(binding);
}

BlockLibrary::BlockLibrary(std::shared_ptr<const readers::FileBytes> file, Binding binding)
    : module_(std::move(file)) {
  bind(binding);
}

void BlockLibrary::bind(Binding binding) {
  const std::string& path = module_.path();
  for (std::size_t i = 0; i < kExportCount; ++i) {
    const block::ExportedFunction& entry = block::kExports[i];
    exports_[i] = binding == Binding::by_name ? module_.find_by_name(entry.name)
                                              : module_.find_by_ordinal(entry.ordinal);
    if (exports_[i] == nullptr) {
      throw std::runtime_error(path + " has no export " +
                               (binding == Binding::by_name
                                    ? std::string(entry.name)
                                    : "with ordinal " + std::to_string(entry.ordinal)));
    }
  }
}

CallRecord BlockLibrary::call(Export which, Signature signature, std::uintptr_t first,
                              std::uintptr_t second) const {
  return call_export(address(which), signature, first, second);
}

CallRecord BlockLibrary::num_inputs() const { return call(Export::num_inputs, Signature::count); }

CallRecord BlockLibrary::num_outputs() const { return call(Export::num_outputs, Signature::count); }

CallRecord BlockLibrary::input_name(std::uint8_t index, std::uint8_t* buffer,
                                    std::uint32_t above_index) const {
  return call(Export::input_name, Signature::name, (above_index & ~0xFFu) | index,
              reinterpret_cast<std::uintptr_t>(buffer));
}

CallRecord BlockLibrary::output_name(std::uint8_t index, std::uint8_t* buffer,
                                     std::uint32_t above_index) const {
  return call(Export::output_name, Signature::name, (above_index & ~0xFFu) | index,
              reinterpret_cast<std::uintptr_t>(buffer));
}

CallRecord BlockLibrary::sim_start() const { return call(Export::sim_start, Signature::notify); }

CallRecord BlockLibrary::sim_stop() const { return call(Export::sim_stop, Signature::notify); }

CallRecord BlockLibrary::calculate(const std::uint8_t* input_area,
                                   std::uint8_t* output_area) const {
  return call(Export::calculate, Signature::calculate, reinterpret_cast<std::uintptr_t>(input_area),
              reinterpret_cast<std::uintptr_t>(output_area));
}

}  // namespace host
