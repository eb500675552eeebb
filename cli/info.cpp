// blockhost info: what the library's file declares, read as data, and its
// pins, read in a worker process. Nothing of the library runs in blockhost.
#include <cstdio>
#include <nlohmann/json.hpp>

#include "ascii.h"
#include "block_contract.h"
#include "cli.h"
#include "fpu.h"
#include "image_info.h"
#include "readers/library_file.h"
#include "readers/pe_loader_rules.h"

namespace cli {
namespace {

#if defined(_WIN32)
// What ImageInfo's format holds for a library this system can load. A refusal by
// require_loadable_library is an error for this format and only a note for another.
constexpr char kThisSystemsFormat[] = "PE32";
#else
constexpr char kThisSystemsFormat[] = "ELF64";
#endif

// DllCharacteristics in hex and by the names of its flags.
std::string dll_characteristics(std::uint16_t value) {
  // In ascending order of bits, which is the order the names are printed in: 0x0140 gives "0x0140
  // DYNAMIC_BASE NX_COMPAT". A bit without an entry here shows in the hex alone.
  static constexpr struct {
    std::uint16_t flag;
    const char* name;
  } kFlags[] = {
      {0x0020, "HIGH_ENTROPY_VA"}, {0x0040, "DYNAMIC_BASE"},         {0x0080, "FORCE_INTEGRITY"},
      {0x0100, "NX_COMPAT"},       {0x0200, "NO_ISOLATION"},         {0x0400, "NO_SEH"},
      {0x0800, "NO_BIND"},         {0x1000, "APPCONTAINER"},         {0x2000, "WDM_DRIVER"},
      {0x4000, "GUARD_CF"},        {0x8000, "TERMINAL_SERVER_AWARE"}};
  char text[16];
  std::snprintf(text, sizeof text, "0x%04X", value);
  std::string names;
  for (const auto& flag : kFlags) {
    if ((value & flag.flag) != 0) names += std::string(names.empty() ? "" : " ") + flag.name;
  }
  return names.empty() ? text : std::string(text) + " " + names;
}

// The verdict of the Windows loader's rules, in check's words ("PASS",
// "FAIL", "WARN"), and why.
std::pair<std::string, std::string> loader_rules(const std::string& path) {
  const host::WindowsLoaderVerdict verdict = host::check_windows_loader_rules(path);
  using Outcome = host::WindowsLoaderVerdict::Outcome;
  // An outcome that is neither refused nor undocumented counts as PASS, so a new enumerator that
  // should not pass needs its own case here.
  const char* result = verdict.outcome == Outcome::refused        ? "FAIL"
                       : verdict.outcome == Outcome::undocumented ? "WARN"
                                                                  : "PASS";
  return {result, verdict.reason};
}

// The r is fixed, not looked up; a section that is only writable gives "rw-", one that is only
// executable "r-x".
std::string access(const host::MappedSection& section) {
  return std::string("r") + (section.writable ? "w" : "-") + (section.executable ? "x" : "-");
}

// The same facts for machines; a failure is the report's "error", so that
// the output is always one JSON document.
int info_json(const std::string& path, std::chrono::seconds timeout) {
  // The ordered type keeps keys in the order they are assigned, so the report reads in the order
  // of the code below.
  nlohmann::ordered_json report;
  report["library"] = json_text(path);
  const auto finish = [&](int status) {
    std::printf("%s\n", report.dump(2, ' ', true).c_str());
    return status;
  };
  host::ImageInfo image;
  try {
    image = host::read_library_file(path);
  } catch (const std::exception& error) {
    report["error"] = json_text(error.what());
    return finish(kExitFailed);
  }
  report["format"] = image.format;
  report["export_table"] = json_text(image.export_table_name);
  report["version"] = json_text(image.file_version);
  report["description"] = json_text(image.file_description);
  // Set to an empty array first, so a library without imports gives [] and not a missing key.
  report["imports"] = nlohmann::ordered_json::array();
  for (const std::string& import : image.imports) report["imports"].push_back(json_text(import));
  report["exports"] = nlohmann::ordered_json::array();
  for (const host::ExportEntry& entry : image.exports) {
    nlohmann::ordered_json item = {{"name", json_text(entry.name)}, {"ordinal", entry.ordinal}};
    // The key is there only for a forwarded export.
    if (entry.forwarder) item["forwarded_to"] = json_text(entry.forwarded_to);
    report["exports"].push_back(item);
  }
  report["sections"] = nlohmann::ordered_json::array();
  for (const host::MappedSection& section : image.sections) {
    report["sections"].push_back({{"name", json_text(section.name)}, {"access", access(section)}});
  }
  // Only a PE32 file gets its flags and the loader's verdict; for another format the report has
  // the ELF hardening facts in their place.
  if (image.format == "PE32") {
    report["dll_characteristics"] = dll_characteristics(image.dll_characteristics);
    const auto [result, reason] = loader_rules(path);
    report["windows_loader"] = {{"result", host::ascii_lower(result)},
                                {"reason", json_text(reason)}};
  } else {
    report["full_relro"] = image.full_relro;
    report["executable_stack"] = image.executable_stack;
    report["text_relocations"] = image.text_relocations;
  }
  try {
    // A refusal of this system's own format ends as a failure; a library of another system has
    // given what its file can, so the reason goes in pins_not_read and the status stays kExitOk.
    host::require_loadable_library(path);
  } catch (const std::exception& error) {
    if (image.format == kThisSystemsFormat) {
      report["error"] = json_text(error.what());
      return finish(kExitFailed);
    }
    report["pins_not_read"] = json_text(error.what());
    return finish(kExitOk);
  }
  try {
    // The session lives only inside the try block, so it is closed before the report is printed.
    // If it cannot be made, the report has no inputs or outputs key, only the earlier facts and
    // the error.
    const LibrarySession session(
        path, host::control_word(host::Precision::bits64, host::Rounding::nearest), timeout);
    report["inputs"] = nlohmann::ordered_json::array();
    for (const auto& name : session.pins().inputs) report["inputs"].push_back(json_text(name));
    report["outputs"] = nlohmann::ordered_json::array();
    for (const auto& name : session.pins().outputs) report["outputs"].push_back(json_text(name));
  } catch (const std::exception& error) {
    report["error"] = json_text(error.what());
    return finish(kExitFailed);
  }
  return finish(kExitOk);
}

}  // namespace

// Unlike info_json, the text form lets exceptions through to main, which prints them on standard
// error and returns kExitFailed.
int info(const std::string& path, std::chrono::seconds timeout, bool json) {
  if (json) return info_json(path, timeout);
  // Read before the first line is printed, so a file that cannot be read leaves standard output
  // empty.
  const host::ImageInfo image = host::read_library_file(path);
  // What the file says is the library's text: escaped where it is no text.
  std::printf("library       %s\n", path.c_str());
  std::printf("format        %s\n", image.format.c_str());
  std::printf("export table  %s\n", image.export_table_name.empty()
                                        ? "(no name)"
                                        : escaped(image.export_table_name).c_str());
  if (!image.file_version.empty() || !image.file_description.empty()) {
    std::printf("version       %s\n", escaped(image.file_version).c_str());
    std::printf("description   %s\n", escaped(image.file_description).c_str());
  }
  std::printf("imports       %s\n", image.imports.empty() ? "none" : "");
  for (const std::string& import : image.imports)
    std::printf("                %s\n", escaped(import).c_str());
  std::printf("exports       ordinal  name\n");
  for (const host::ExportEntry& entry : image.exports) {
    // Names are compared whole and with their case, so one that differs in case alone is marked as
    // no block export.
    bool listed = false;
    for (const block::ExportedFunction& expected : block::kExports) {
      listed |= entry.name == expected.name;
    }
    // An ordinal of 0 means the entry has none and is shown as a dash.
    const std::string ordinal = entry.ordinal != 0 ? std::to_string(entry.ordinal) : "-";
    const std::string forwarded =
        entry.forwarder ? "  (forwarded to " + escaped(entry.forwarded_to) + ")" : "";
    std::printf("              %-7s  %s%s%s\n", ordinal.c_str(),
                entry.name.empty() ? "(by ordinal only)" : escaped(entry.name).c_str(),
                listed ? "" : "  (not a block export)", forwarded.c_str());
  }
  std::printf("sections      %-16s access\n", image.format == "ELF64" ? "LOAD segment" : "name");
  for (const host::MappedSection& section : image.sections) {
    std::printf("              %-16s %s\n", escaped(section.name).c_str(), access(section).c_str());
  }
  if (image.format == "PE32") {
    std::printf("dll flags     %s\n", dll_characteristics(image.dll_characteristics).c_str());
    const auto [result, reason] = loader_rules(path);
    std::printf("loader rules  %s  %s\n", result.c_str(), escaped(reason).c_str());
  } else {
    std::printf("hardening     %s, %s, %s\n", image.full_relro ? "full RELRO" : "no full RELRO",
                image.executable_stack ? "executable stack" : "no executable stack",
                image.text_relocations ? "text relocations" : "no text relocations");
  }
  // Flushes what was read as data before the worker starts; if the reader has gone or the disk is
  // full, the command ends here without running the library.
  check_output();
  // The pins take running the library, which only a library for this
  // system can do.
  try {
    host::require_loadable_library(path);
  } catch (const std::exception& error) {
    // A file of this system's format that its loader refuses (a program, an
    // object file) is no library: the library's fault. Another system's
    // library is read as far as data goes.
    if (image.format == kThisSystemsFormat) throw;
    std::printf("pins          not read: %s\n", error.what());
    return kExitOk;
  }
  // Kept until the function returns, so the session outlasts the printing of its pins.
  const LibrarySession session(
      path, host::control_word(host::Precision::bits64, host::Rounding::nearest), timeout);
  const Pins& pins = session.pins();
  std::printf("inputs        %zu\n", pins.inputs.size());
  for (std::size_t i = 0; i < pins.inputs.size(); ++i) {
    // Inputs and outputs are each numbered from 0.
    std::printf("              %-7zu  %s\n", i, escaped(pins.inputs[i]).c_str());
  }
  std::printf("outputs       %zu\n", pins.outputs.size());
  for (std::size_t j = 0; j < pins.outputs.size(); ++j) {
    std::printf("              %-7zu  %s\n", j, escaped(pins.outputs[j]).c_str());
  }
  return kExitOk;
}

}  // namespace cli
