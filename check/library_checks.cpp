#include <algorithm>
#include <filesystem>

#include "ascii.h"
#include "checks.h"
#include "load_effects.h"
#include "native_path.h"
#include "readers/pe_loader_rules.h"

namespace check {

CheckResult Checker::check_exports() {
  if (!read_file()) return fail(image_error_);
  std::vector<std::string> problems;
  for (const block::ExportedFunction& expected : block::kExports) {
    const auto found =
        std::find_if(image_.exports.begin(), image_.exports.end(),
                     [&](const ExportEntry& entry) { return entry.name == expected.name; });
    if (found == image_.exports.end()) {
      problems.push_back(std::string("no ") + expected.name);
    } else if (found->indirect) {
      problems.push_back(std::string(expected.name) +
                         " is an indirect function: code that runs when it is bound");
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

// Memory a library may commit at load: its own writable pages and what the
// loader keeps of it, far below what a block could use for anything.
constexpr std::uint64_t kMostCommittedAtLoad = 16u << 20;

// What the file has the loader run beyond the start files of the
// toolchain, which bring DT_INIT and DT_FINI with one entry in each array
// (frame_dummy and __do_global_dtors_aux), and beyond a DLL's entry point
// that returns TRUE: a block runs no code when it is loaded or unloaded.
std::vector<std::string> code_at_load(const ImageInfo& image, const std::string& path) {
  std::vector<std::string> found;
  if (image.tls_directory) found.push_back("a TLS directory, whose callbacks run at load");
  const std::uint64_t start_files = image.init_from_start_files ? 1 : 0;
  const std::uint64_t end_files = image.fini_from_start_files ? 1 : 0;
  if (image.init_function && !image.init_from_start_files) {
    found.push_back("DT_INIT runs instructions beyond the start files' _init");
  }
  if (image.fini_function && !image.fini_from_start_files) {
    found.push_back("DT_FINI runs instructions beyond the start files' _fini");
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
  if (image.indirect_relocations > 0) {
    found.push_back(std::to_string(image.indirect_relocations) +
                    " IRELATIVE relocation(s), each running a resolver of its own as it is bound");
  }
  for (const ExportEntry& entry : image.exports) {
    if (entry.indirect) {
      found.push_back(entry.name + " is an indirect function: code that runs when it is bound");
    }
  }
  const bool windows = image.format == "PE32";
  for (const std::string& library : image.needed_libraries) {
    if (LoadedModule::system_library(library, path)) continue;
    found.push_back(windows ? "imports " + library +
                                  ", which is not the system's own: its DllMain runs at load"
                            : "needs " + library +
                                  ", none of the C and C++ runtimes: its constructors run at load");
  }
  for (const std::string& library : image.delay_loaded_libraries) {
    if (LoadedModule::system_library(library, path)) continue;
    found.push_back("delay-loads " + library +
                    ", which is not the system's own: its DllMain runs at the first call into it");
  }
  if (!image.needed_libraries.empty() && !image.library_search_path.empty()) {
    found.push_back("a library search path of its own (" + image.library_search_path +
                    "), where a file named as a runtime would be found first");
  }
  if (image.entry_point == ImageInfo::EntryPoint::library_own) {
    found.push_back(
        format("its entry point (RVA 0x%X) is a DllMain of its own, not a bare "
               "return TRUE (mov eax, 1; ret 0Ch)",
               image.entry_point_rva));
  }
  return found;
}

// Code at load that a known toolchain's run-time library brings, which no
// rule here can tell apart from the library's own main block.
std::string runtime_at_load(const ImageInfo& image) {
  switch (image.entry_point) {
    case ImageInfo::EntryPoint::free_pascal:
      return "its entry point is the start-up of Free Pascal's System unit, which runs the "
             "library's main block: code at load that is not checked";
    default:
      return "";
  }
}

const char* const kStreamNames[] = {"standard input", "standard output", "standard error"};

}  // namespace

LoadEffects take_load_effects() {
  return {new_thread_settings(), committed_memory(), open_standard_streams(), descriptor_free()};
}

std::vector<std::string> what_loading_changed(const LoadEffects& before, const LoadEffects& after) {
  std::vector<std::string> seen;
  if (after.new_thread != before.new_thread) {
    seen.push_back(format(
        "a thread started after loading begins with x87 control word 0x%04X and MXCSR 0x%04X, "
        "not the 0x%04X and 0x%04X a new thread gets without the library",
        after.new_thread.control_word, after.new_thread.mxcsr, before.new_thread.control_word,
        before.new_thread.mxcsr));
  }
  // Unknown (0) after loading where the library left nothing to read it with.
  if (after.committed > before.committed + kMostCommittedAtLoad) {
    seen.push_back(
        format("loading committed %llu MiB of memory",
               static_cast<unsigned long long>((after.committed - before.committed) >> 20)));
  }
  if (before.descriptor_free && !after.descriptor_free) {
    seen.push_back(
        "loading left no file descriptor free: every one the process may have is in use");
  }
  for (unsigned stream = 0; stream < 3; ++stream) {
    const unsigned bit = 1u << stream;
    if ((before.open_streams & bit) != 0 && (after.open_streams & bit) == 0) {
      seen.push_back(std::string("loading closed its ") + kStreamNames[stream]);
    }
  }
  return seen;
}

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
  std::string runtime;
  if (read_file()) {
    if (const auto found = code_at_load(image_, path_); !found.empty()) {
      problems.push_back("runs code when loaded or unloaded: " + join(found));
    }
    runtime = runtime_at_load(image_);
  }
  problems.insert(problems.end(), seen_at_load_.begin(), seen_at_load_.end());
  if (!problems.empty()) {
    std::string text;
    for (const std::string& problem : problems) text += (text.empty() ? "" : "; ") + problem;
    return fail(text);
  }
  if (!runtime.empty()) return warn(runtime);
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

}  // namespace check
