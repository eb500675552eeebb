// blockhost info: what the library's file declares, read as data, and its
// pins, read in a worker process. Nothing of the library runs in blockhost.
#include <cstdio>

#include "block_contract.h"
#include "cli.h"
#include "fpu.h"
#include "image_info.h"
#include "readers/library_file.h"

namespace cli {

int info(const std::string& path, std::chrono::seconds timeout) {
  const host::ImageInfo image = host::read_image_info(host::LoadedModule(path));
  std::printf("library       %s\n", path.c_str());
  std::printf("format        %s\n", image.format.c_str());
  std::printf("export table  %s\n",
              image.export_table_name.empty() ? "(no name)" : image.export_table_name.c_str());
  if (!image.file_version.empty() || !image.file_description.empty()) {
    std::printf("version       %s\n", image.file_version.c_str());
    std::printf("description   %s\n", image.file_description.c_str());
  }
  std::printf("imports       %s\n", image.imports.empty() ? "none" : "");
  for (const std::string& import : image.imports)
    std::printf("                %s\n", import.c_str());
  std::printf("exports       ordinal  name\n");
  for (const host::ExportEntry& entry : image.exports) {
    bool listed = false;
    for (const block::ExportedFunction& expected : block::kExports) {
      listed |= entry.name == expected.name;
    }
    const std::string ordinal = entry.ordinal != 0 ? std::to_string(entry.ordinal) : "-";
    std::printf("              %-7s  %s%s\n", ordinal.c_str(),
                entry.name.empty() ? "(by ordinal only)" : entry.name.c_str(),
                listed ? "" : "  (not a block export)");
  }
  std::fflush(stdout);
  // The pins take running the library, which only a library for this
  // system can do.
  try {
    host::require_loadable_library(path);
  } catch (const std::exception& error) {
    std::printf("pins          not read: %s\n", error.what());
    return kExitOk;
  }
  const LibrarySession session(
      path, host::control_word(host::Precision::bits64, host::Rounding::nearest), timeout);
  const Pins& pins = session.pins();
  std::printf("inputs        %zu\n", pins.inputs.size());
  for (std::size_t i = 0; i < pins.inputs.size(); ++i) {
    std::printf("              %-7zu  %s\n", i, pins.inputs[i].c_str());
  }
  std::printf("outputs       %zu\n", pins.outputs.size());
  for (std::size_t j = 0; j < pins.outputs.size(); ++j) {
    std::printf("              %-7zu  %s\n", j, pins.outputs[j].c_str());
  }
  return kExitOk;
}

}  // namespace cli
