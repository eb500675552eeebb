#include <algorithm>
#include <filesystem>

#include "ascii.h"
#include "checks.h"
#include "native_path.h"
#include "readers/pe_loader_rules.h"

namespace host::checks {

CheckResult Checker::check_exports() {
  if (!read_file()) return fail(image_error_);
  std::vector<std::string> problems;
  for (const block::ExportedFunction& expected : block::kExports) {
    const auto found =
        std::find_if(image_.exports.begin(), image_.exports.end(),
                     [&](const ExportEntry& entry) { return entry.name == expected.name; });
    if (found == image_.exports.end()) {
      problems.push_back(std::string("no ") + expected.name);
    } else if (found->forwarder) {
      // The loader would bind it to a function of another library.
      problems.push_back(std::string(expected.name) + " is forwarded to " + found->forwarded_to);
    } else if (LoadedModule::kHasOrdinals && found->ordinal != expected.ordinal) {
      problems.push_back(
          format("%s has ordinal %u, not %u", expected.name, found->ordinal, expected.ordinal));
    }
  }
  for (const ExportEntry& entry : image_.exports) {
    const bool listed =
        std::any_of(std::begin(block::kExports), std::end(block::kExports),
                    [&](const block::ExportedFunction& e) { return entry.name == e.name; });
    if (!listed) {
      problems.push_back(entry.name.empty() ? format("extra export by ordinal %u", entry.ordinal)
                                            : "extra export " + entry.name);
    }
  }
  if (!problems.empty()) return fail(join(problems));
  return pass(LoadedModule::kHasOrdinals ? "the seven exports by name and ordinal, nothing else"
                                         : "the seven exports by name, nothing else");
}

CheckResult Checker::check_library_name() {
  if (!read_file()) return fail(image_error_);
  const std::string file = path_text(native_path(path_).filename());
  if (image_.export_table_name.empty()) return fail("the export table names no library");
  if (host::ascii_lower(image_.export_table_name) != host::ascii_lower(file)) {
    return fail("the export table names " + image_.export_table_name + ", the file is " + file);
  }
  return pass("the export table names " + image_.export_table_name);
}

CheckResult Checker::check_sections() {
  if (!read_file()) return fail(image_error_);
  std::vector<std::string> writable;
  for (const MappedSection& section : image_.sections) {
    if (section.writable && section.executable) {
      return fail(section.name + " is both writable and executable");
    }
    if (section.writable) writable.push_back(section.name);
  }
  if (image_.executable_stack) return fail("asks for an executable stack");
  if (image_.text_relocations) return fail("has text relocations: code is patched at load");
  if (!writable.empty()) {
    return warn("writable: " + join(writable) + "; a block keeps no state, so needs none");
  }
  return pass("no section writable and executable; none writable at all");
}

CheckResult Checker::check_imports() {
  if (!read_file()) return fail(image_error_);
  if (!image_.imports.empty()) return warn("imports " + join(image_.imports));
  return pass("imports nothing");
}

namespace {

// What the file has the loader run beyond the start files of the
// toolchain, which bring DT_INIT and DT_FINI with one entry in each array
// (frame_dummy and __do_global_dtors_aux), and beyond a DLL's entry point:
// a block runs no code when it is loaded or unloaded.
std::vector<std::string> code_at_load(const ImageInfo& image) {
  std::vector<std::string> found;
  if (image.tls_directory) found.push_back("a TLS directory, whose callbacks run at load");
  const std::uint64_t start_files = image.init_from_start_files ? 1 : 0;
  const std::uint64_t end_files = image.fini_from_start_files ? 1 : 0;
  if (image.init_function && !image.init_from_start_files) {
    found.push_back("DT_INIT names a function of its own");
  }
  if (image.fini_function && !image.fini_from_start_files) {
    found.push_back("DT_FINI names a function of its own");
  }
  if (image.preinit_array_entries > 0) {
    found.push_back(std::to_string(image.preinit_array_entries) + " in DT_PREINIT_ARRAY");
  }
  if (image.init_array_entries > start_files) {
    found.push_back(std::to_string(image.init_array_entries - start_files) +
                    " constructor(s) in DT_INIT_ARRAY beyond the start files' one");
  }
  if (image.fini_array_entries > end_files) {
    found.push_back(std::to_string(image.fini_array_entries - end_files) +
                    " destructor(s) in DT_FINI_ARRAY beyond the start files' one");
  }
  return found;
}

}  // namespace

CheckResult Checker::check_windows_loader() {
  if (!read_file()) return fail(image_error_);
  const WindowsLoaderVerdict verdict = check_windows_loader_rules(path_);
  switch (verdict.outcome) {
    case WindowsLoaderVerdict::Outcome::not_pe:
      return skip(verdict.reason);
    case WindowsLoaderVerdict::Outcome::refused:
      return fail(verdict.reason);
    case WindowsLoaderVerdict::Outcome::undocumented:
      return warn(verdict.reason);
    case WindowsLoaderVerdict::Outcome::holds:
      break;
  }
  return pass(verdict.reason);
}

CheckResult Checker::check_loading() {
  if (!load()) return fail(load_error_);
  std::vector<std::string> problems;
  if (!changed_.empty()) problems.push_back(changed_);
  if (control_word_after_load_ != kLoadingControlWord) {
    problems.push_back(format(
        "loading changed the loading thread's x87 control word from 0x%04X to 0x%04X (start-up "
        "code that resets the FPU)",
        kLoadingControlWord, control_word_after_load_));
  }
  if (mxcsr_after_load_ != kLoadingMxcsr) {
    problems.push_back(format("loading changed the loading thread's MXCSR from 0x%04X to 0x%04X",
                              kLoadingMxcsr, mxcsr_after_load_));
  }
  if (read_file()) {
    if (const auto found = code_at_load(image_); !found.empty()) {
      problems.push_back("runs code when loaded or unloaded: " + join(found));
    }
  }
  if (!problems.empty()) {
    std::string text;
    for (const std::string& problem : problems) text += (text.empty() ? "" : "; ") + problem;
    return fail(text);
  }
  return pass("left the loading thread's x87 control word and MXCSR as they were");
}

CheckResult Checker::check_unloading() {
  // The last check: what runs as the library goes (destructors, an entry
  // point told of the unload) is watched like any call, and nothing of
  // the library is left to run when the worker says it is done.
  library_.reset();
  module_.reset();
  return pass("unloaded, with nothing left running and no fault");
}

}  // namespace host::checks
