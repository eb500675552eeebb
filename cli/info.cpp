// blockhost info: its command line, and what a library is, read from its
// file as data and from a worker that loads it.
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>

#include "ascii.h"
#include "block_contract.h"
#include "cli.h"
#include "command_line.h"
#include "fpu.h"
#include "image_info.h"
#include "printable.h"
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

// What info reports, in the order it learns it: the file's facts, then the
// pins or why they were not read. One printer writes text as it comes, the
// other one JSON document at the end.
class InfoPrinter {
 public:
  virtual ~InfoPrinter() = default;
  virtual void file(const host::ImageInfo& image) = 0;
  virtual void pins_not_read(const std::string& why) = 0;
  virtual void pins(const protocol::PinList& pins) = 0;
  // Called inside the handler of what went wrong: returns the exit status.
  virtual int failed() = 0;
  virtual int finish() = 0;
};

// For people: the library's texts escaped where they are no text; a failure
// goes on to blockhost's own report of it.
class TextPrinter : public InfoPrinter {
 public:
  explicit TextPrinter(const std::string& path) : path_(path) {}

  void file(const host::ImageInfo& image) override {
    std::printf("library       %s\n", path_.c_str());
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
    exports(image);
    std::printf("sections      %-16s access\n", image.format == "ELF64" ? "LOAD segment" : "name");
    for (const host::MappedSection& section : image.sections) {
      std::printf("              %-16s %s\n", escaped(section.name).c_str(),
                  access(section).c_str());
    }
    if (image.format == "PE32") {
      std::printf("dll flags     %s\n", dll_characteristics(image.dll_characteristics).c_str());
      const auto [result, reason] = loader_rules(path_);
      std::printf("loader rules  %s  %s\n", result.c_str(), escaped(reason).c_str());
    } else {
      std::printf("hardening     %s, %s, %s\n", image.full_relro ? "full RELRO" : "no full RELRO",
                  image.executable_stack ? "executable stack" : "no executable stack",
                  image.text_relocations ? "text relocations" : "no text relocations");
    }
    // Out before the library runs, whatever it then does.
    check_output();
  }

  void pins_not_read(const std::string& why) override {
    std::printf("pins          not read: %s\n", why.c_str());
  }

  void pins(const protocol::PinList& pins) override {
    std::printf("inputs        %zu\n", pins.inputs.size());
    for (std::size_t i = 0; i < pins.inputs.size(); ++i) {
      std::printf("              %-7zu  %s\n", i, escaped(pins.inputs[i]).c_str());
    }
    std::printf("outputs       %zu\n", pins.outputs.size());
    for (std::size_t j = 0; j < pins.outputs.size(); ++j) {
      std::printf("              %-7zu  %s\n", j, escaped(pins.outputs[j]).c_str());
    }
  }

  int failed() override { throw; }
  int finish() override { return kExitOk; }

 private:
  static void exports(const host::ImageInfo& image) {
    std::printf("exports       ordinal  name\n");
    for (const host::ExportEntry& entry : image.exports) {
      bool listed = false;
      for (const block::ExportedFunction& expected : block::kExports) {
        listed |= entry.name == expected.name;
      }
      const std::string ordinal = entry.ordinal != 0 ? std::to_string(entry.ordinal) : "-";
      const std::string forwarded =
          entry.forwarder ? "  (forwarded to " + escaped(entry.forwarded_to) + ")" : "";
      std::printf("              %-7s  %s%s%s\n", ordinal.c_str(),
                  entry.name.empty() ? "(by ordinal only)" : escaped(entry.name).c_str(),
                  listed ? "" : "  (not a block export)", forwarded.c_str());
    }
  }

  std::string path_;
};

// For machines: a failure is the report's "error", so that the output is
// always one JSON document.
class JsonPrinter : public InfoPrinter {
 public:
  explicit JsonPrinter(const std::string& path) : path_(path) {
    report_["library"] = json_text(path);
  }

  void file(const host::ImageInfo& image) override {
    report_["format"] = image.format;
    report_["export_table"] = json_text(image.export_table_name);
    report_["version"] = json_text(image.file_version);
    report_["description"] = json_text(image.file_description);
    report_["imports"] = nlohmann::ordered_json::array();
    for (const std::string& import : image.imports) report_["imports"].push_back(json_text(import));
    report_["exports"] = nlohmann::ordered_json::array();
    for (const host::ExportEntry& entry : image.exports) {
      nlohmann::ordered_json item = {{"name", json_text(entry.name)}, {"ordinal", entry.ordinal}};
      if (entry.forwarder) item["forwarded_to"] = json_text(entry.forwarded_to);
      report_["exports"].push_back(item);
    }
    report_["sections"] = nlohmann::ordered_json::array();
    for (const host::MappedSection& section : image.sections) {
      report_["sections"].push_back(
          {{"name", json_text(section.name)}, {"access", access(section)}});
    }
    if (image.format == "PE32") {
      report_["dll_characteristics"] = dll_characteristics(image.dll_characteristics);
      const auto [result, reason] = loader_rules(path_);
      report_["windows_loader"] = {{"result", host::ascii_lower(result)},
                                   {"reason", json_text(reason)}};
    } else {
      report_["full_relro"] = image.full_relro;
      report_["executable_stack"] = image.executable_stack;
      report_["text_relocations"] = image.text_relocations;
    }
  }

  void pins_not_read(const std::string& why) override { report_["pins_not_read"] = json_text(why); }

  void pins(const protocol::PinList& pins) override {
    report_["inputs"] = nlohmann::ordered_json::array();
    for (const auto& name : pins.inputs) report_["inputs"].push_back(json_text(name));
    report_["outputs"] = nlohmann::ordered_json::array();
    for (const auto& name : pins.outputs) report_["outputs"].push_back(json_text(name));
  }

  int failed() override {
    try {
      throw;
    } catch (const std::exception& error) {
      report_["error"] = json_text(error.what());
    }
    print();
    return kExitFailed;
  }

  int finish() override {
    print();
    return kExitOk;
  }

 private:
  void print() const { std::printf("%s\n", report_.dump(2, ' ', true).c_str()); }

  std::string path_;
  nlohmann::ordered_json report_;
};

int info(const std::string& path, std::chrono::seconds timeout, bool json) {
  TextPrinter text(path);
  JsonPrinter machine(path);
  InfoPrinter& printer = json ? static_cast<InfoPrinter&>(machine) : text;
  try {
    const host::ImageInfo image = host::read_library_file(path);
    printer.file(image);
    // The pins take running the library, which only a library for this
    // system can do.
    try {
      host::require_loadable_library(path);
    } catch (const std::exception& error) {
      // A file of this system's format that its loader refuses (a program,
      // an object file) is no library: the library's fault. Another
      // system's library is read as far as data goes.
      if (image.format == kThisSystemsFormat) throw;
      printer.pins_not_read(error.what());
      return printer.finish();
    }
    const LibrarySession session(
        path, host::control_word(host::Precision::bits64, host::Rounding::nearest), timeout);
    printer.pins(session.pins());
    return printer.finish();
  } catch (const std::exception&) {
    return printer.failed();
  }
}

}  // namespace
CommandAction define_info(CommandLine& line) {
  struct Parsed {
    std::chrono::seconds timeout{kDefaultTimeout};
    bool json = false;
  };
  auto parsed = std::make_shared<Parsed>();
  line.add_positional("LIB", "the block library", true);
  line.options().add_flag("--json", parsed->json, "the same for machines");
  line.add_timeout_option(parsed->timeout, call_limit_help());
  line.describe(
      "what the library is: exports, imports, pins",
      "Shows the library's exports with their ordinals, the name in its export table, what\n"
      "it imports and its version resource, all read from the file as data, and its pins,\n"
      "read in a worker process (only for a library of this system).\n");
  return [parsed](const std::vector<std::string>& positionals) {
    return info(positionals.at(0), parsed->timeout, parsed->json);
  };
}

}  // namespace cli
