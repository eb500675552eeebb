// blockbench: each block's Calculate, called as a host calls it, side by side
// with the host's own x87 routine of the same steps (straight-line, the same
// convention), in alternating rounds so that drift on a shared machine cancels.
//
//   blockbench [--calls N] [--rounds R] [--csv FILE] [--block NAME] [LIB...]
#define __USE_MINGW_ANSI_STDIO 1

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "block_library.h"
#include "checker.h"
#include "code_scan.h"
#include "extended.h"
#include "known_blocks.h"
#include "loader.h"
#include "native_path.h"
#include "readers/library_file.h"
#include "steps.h"

namespace {

using Clock = std::chrono::steady_clock;
using InputArea = std::vector<std::uint8_t>;

constexpr char kHelp[] =
    "Usage: blockbench [OPTIONS] [LIB...]\n"
    "Times each library's Calculate, called as a host calls it, against the host's own\n"
    "x87 routine of the known block's steps, in alternating rounds, over a normal and\n"
    "a special input mix (denormals, infinities, NaNs). Without LIB, the libraries of\n"
    "the known blocks beside the program. Each library first runs check's memory\n"
    "check; one that fails it is not timed.\n"
    "\n"
    "Options:\n"
    "  --calls N      calls per round (default 10000000)\n"
    "  --rounds R     rounds of each, block and reference (default 5)\n"
    "  --csv FILE     also write the table to FILE as CSV\n"
    "  --block NAME   the known block whose steps every LIB is timed against (default:\n"
    "                 the block the file is named after): %s\n"
    "  --version      the version, and nothing else\n"
    "  -h, --help     this help, and nothing else\n"
    "\n"
    "Columns: block and input mix; A ns/call, the library's Calculate, and B ns/call,\n"
    "the reference routine, each as the median over the rounds [lowest, highest];\n"
    "A/B, their ratio per pair of rounds; bytes, the length of Calculate's code; code,\n"
    "straight or what it holds (call, jump, stack access); name ns, one InputName\n"
    "call; file B, the file's size in bytes; load us, from loading the file to the\n"
    "first result, in microseconds.\n"
    "\n"
    "Exit status: 0 every library was timed; 1 a library could not be loaded, is no\n"
    "known block, has other pins, failed the memory check or the CSV file could not be\n"
    "written; 2 the command line is wrong.\n";

struct Options {
  std::uint64_t calls = 10'000'000;
  int rounds = 5;
  std::string csv;
  std::string block;  // the known block named on the command line, or empty
  std::vector<std::string> libraries;
};

// A command line that cannot be carried out, and why.
struct UsageError {
  std::string reason;
};

struct Spread {
  double median = 0, min = 0, max = 0;
};

Spread spread_of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return {values[values.size() / 2], values.front(), values.back()};
}

std::string block_name_of(const std::string& path) {
  std::string stem = host::path_text(host::native_path(path).stem());
  if (stem.rfind("lib", 0) == 0) stem.erase(0, 3);
  return stem;
}

// 1024 input areas (a power of two, indexed by mask) of `inputs` values:
// percentages and values of everyday size, or special values.
std::vector<InputArea> input_mix(bool specials, std::size_t inputs) {
  std::mt19937_64 random(42);
  std::uniform_real_distribution<double> base(-1000, 1000), percent(0, 200);
  const host::ExtendedBytes special_values[] = {
      host::make_extended(false, 0, 0x0000000012345678ull),                             // denormal
      host::infinity(true), host::make_extended(false, 0x7FFF, 0xC000000000000000ull),  // quiet NaN
      host::make_extended(false, 1, 0x8000000000000001ull),  // tiny: denormal results
  };
  std::vector<InputArea> areas(1024,
                               InputArea(block::kAreaStride * std::max<std::size_t>(inputs, 1)));
  for (std::size_t i = 0; i < areas.size(); ++i) {
    std::size_t special = i;
    for (std::size_t pin = 0; pin < inputs; ++pin, special /= 4) {
      const host::ExtendedBytes value =
          specials
              ? special_values[special % 4]
              : host::to_bytes(static_cast<long double>(pin % 2 ? base(random) : percent(random)));
      host::write_slot(areas[i].data(), pin, value);
    }
  }
  return areas;
}

double ns_per_calculate(block::CalculateFn* calculate, const std::vector<InputArea>& areas,
                        std::uint64_t calls) {
  static std::uint8_t output[block::kAreaStride * 255];
  const std::size_t mask = areas.size() - 1;
  const auto start = Clock::now();
  for (std::uint64_t i = 0; i < calls; ++i) calculate(areas[i & mask].data(), output);
  const auto elapsed = Clock::now() - start;
  return std::chrono::duration<double, std::nano>(elapsed).count() / static_cast<double>(calls);
}

double ns_per_name(block::NameFn* name, std::uint64_t calls) {
  std::uint8_t buffer[4];
  const auto start = Clock::now();
  for (std::uint64_t i = 0; i < calls; ++i) name(host::kGarbageAboveIndex | (i & 1), buffer);
  const auto elapsed = Clock::now() - start;
  return std::chrono::duration<double, std::nano>(elapsed).count() / static_cast<double>(calls);
}

struct Row {
  std::string block, mix;
  Spread block_ns, reference_ns, ratio;
  std::size_t code_bytes = 0;
  std::string code_flags;
  double name_ns = 0;
  std::uintmax_t file_bytes = 0;
  double load_to_result_us = 0;
};

// From loading the file to the first result, on a fresh load.
double load_to_first_result_us(const std::string& path) {
  const auto start = Clock::now();
  host::LoadedModule module(path);
  auto* calculate =
      reinterpret_cast<block::CalculateFn*>(const_cast<void*>(module.find_by_name("Calculate")));
  const InputArea area(block::kAreaStride * 255);
  static std::uint8_t output[block::kAreaStride * 255];
  calculate(area.data(), output);
  const auto elapsed = Clock::now() - start;
  return std::chrono::duration<double, std::micro>(elapsed).count();
}

std::string flags_of(const host::CodeScan& scan) {
  std::string flags;
  if (scan.has_call) flags += "call ";
  if (scan.has_jump) flags += "jump ";
  if (scan.touches_stack) flags += "stack ";
  if (!scan.unknown.empty()) flags += "unknown(" + scan.unknown + ") ";
  if (flags.empty()) return "straight";
  flags.pop_back();
  return flags;
}

// `sound` is false for a library that fails check's memory check: one that
// reads or writes outside its areas is never benchmarked, as its figures
// would pass for a sound block's.
std::vector<Row> benchmark(const std::string& path, const Options& options, bool& sound) {
  // A file that is no library of this system is said so, as check and
  // blockhost say it.
  host::require_loadable_library(path);
  const check::CheckResult memory = check::run_check(path, "memory");
  sound = memory.verdict == check::Verdict::pass;
  if (!sound) {
    std::fprintf(stderr, "blockbench: %s fails the memory check (%s), skipped\n", path.c_str(),
                 memory.reason.c_str());
    return {};
  }
  const std::string name = options.block.empty() ? block_name_of(path) : options.block;
  const host::KnownBlock* known = host::find_known_block(name);
  sound = known != nullptr;
  if (!sound) {
    std::fprintf(stderr,
                 "blockbench: %s: %s is no known block (known: %s), skipped; --block NAME "
                 "names the block\n",
                 path.c_str(), name.c_str(), host::known_block_names().c_str());
    return {};
  }
  const host::BlockLibrary library(path, host::Binding::by_name);
  if (host::count_of(library.num_inputs()) != known->inputs.size() ||
      host::count_of(library.num_outputs()) != known->outputs.size()) {
    std::fprintf(stderr, "blockbench: %s has other pins than %s, skipped\n", path.c_str(),
                 name.c_str());
    sound = false;
    return {};
  }
  const host::StepsRoutine steps(*known);
  block::CalculateFn* reference = steps.function();
  const double load_us = load_to_first_result_us(path);
  host::LoadedModule module(path);
  auto* calculate =
      reinterpret_cast<block::CalculateFn*>(const_cast<void*>(module.find_by_name("Calculate")));
  auto* input_name =
      reinterpret_cast<block::NameFn*>(const_cast<void*>(module.find_by_name("InputName")));
  if (calculate == nullptr || input_name == nullptr) {
    std::fprintf(stderr, "blockbench: %s lacks Calculate or InputName, skipped\n", path.c_str());
    sound = false;
    return {};
  }
  const host::CodeScan scan =
      host::scan_calculate(reinterpret_cast<const std::uint8_t*>(calculate));
  const double name_ns = ns_per_name(input_name, std::max<std::uint64_t>(options.calls / 10, 1));
  std::vector<Row> rows;
  for (bool specials : {false, true}) {
    const std::vector<InputArea> areas = input_mix(specials, known->inputs.size());
    std::vector<double> block_ns, reference_ns, ratios;
    ns_per_calculate(calculate, areas, options.calls / 10 + 1);  // warm up
    for (int round = 0; round < options.rounds; ++round) {
      const double a = ns_per_calculate(calculate, areas, options.calls);
      const double b = ns_per_calculate(reference, areas, options.calls);
      block_ns.push_back(a);
      reference_ns.push_back(b);
      ratios.push_back(a / b);
    }
    rows.push_back({name, specials ? "special" : "normal", spread_of(block_ns),
                    spread_of(reference_ns), spread_of(ratios), scan.length, flags_of(scan),
                    name_ns, std::filesystem::file_size(host::native_path(path)), load_us});
  }
  return rows;
}

std::vector<std::string> libraries_beside(const std::string& program) {
  const std::filesystem::path folder =
      std::filesystem::absolute(host::native_path(program)).parent_path();
  std::vector<std::string> paths;
  for (const host::KnownBlock& block : host::known_blocks()) {
#if defined(_WIN32)
    paths.push_back(host::path_text(folder / host::native_path(block.name + ".dll")));
#else
    paths.push_back(host::path_text(folder / ("lib" + block.name + ".so")));
#endif
  }
  return paths;
}

// What the words ask for; false when they asked for the help or the
// version, which are printed. Throws UsageError.
bool parse_options(const std::vector<std::string>& words, Options& options) {
  bool after_dashes = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (after_dashes || word.empty() || word[0] != '-') {
      options.libraries.push_back(word);
      continue;
    }
    const auto value = [&]() -> const std::string& {
      if (i + 1 == words.size()) throw UsageError{word + " needs a value"};
      return words[++i];
    };
    if (word == "--") {
      after_dashes = true;
    } else if (word == "--calls" || word == "--rounds") {
      const std::string& text = value();
      char* end = nullptr;
      errno = 0;
      const long long number = std::strtoll(text.c_str(), &end, 10);
      const long long largest = word == "--calls" ? 1'000'000'000'000LL : 1'000'000LL;
      if (text.empty() || *end != '\0' || errno != 0 || number < 1 || number > largest) {
        throw UsageError{word + " is a whole number from 1 to " + std::to_string(largest) +
                         ", not " + text};
      }
      if (word == "--calls")
        options.calls = static_cast<std::uint64_t>(number);
      else
        options.rounds = static_cast<int>(number);
    } else if (word == "--csv") {
      options.csv = value();
    } else if (word == "--block") {
      options.block = value();
      if (host::find_known_block(options.block) == nullptr) {
        throw UsageError{"no known block " + options.block +
                         "; known: " + host::known_block_names()};
      }
    } else if (word == "--help" || word == "-h") {
      std::printf(kHelp, host::known_block_names().c_str());
      return false;
    } else if (word == "--version") {
      std::printf("blockbench %s\n", BLOCKS_VERSION);
      return false;
    } else {
      throw UsageError{"unknown option " + word};
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  try {
    if (!parse_options(host::program_arguments(argc, argv), options)) return 0;
  } catch (const UsageError& error) {
    std::fprintf(stderr, "blockbench: %s; see blockbench --help\n", error.reason.c_str());
    return 2;
  }
  if (options.libraries.empty()) options.libraries = libraries_beside(host::program_path(argv[0]));
  std::vector<Row> rows;
  bool all_sound = true;
  for (const std::string& path : options.libraries) {
    bool sound = false;
    try {
      for (Row& row : benchmark(path, options, sound)) rows.push_back(row);
    } catch (const std::exception& error) {
      // The others are still timed; the exit status says one was not.
      std::fprintf(stderr, "blockbench: %s, skipped\n", error.what());
    }
    all_sound = all_sound && sound;
  }
  std::printf("%llu calls per round, %d rounds of block (A) and reference (B) alternating\n\n",
              static_cast<unsigned long long>(options.calls), options.rounds);
  std::printf("%-12s %-8s %24s %24s %22s %6s %-9s %8s %7s %9s\n", "block", "mix",
              "A ns/call med [min,max]", "B ns/call med [min,max]", "A/B med [min,max]", "bytes",
              "code", "name ns", "file B", "load us");
  for (const Row& r : rows) {
    std::printf(
        "%-12s %-8s %8.2f [%6.2f,%6.2f] %8.2f [%6.2f,%6.2f] %6.3f [%5.3f,%5.3f] %6zu %-9s "
        "%8.2f %7ju %9.1f\n",
        r.block.c_str(), r.mix.c_str(), r.block_ns.median, r.block_ns.min, r.block_ns.max,
        r.reference_ns.median, r.reference_ns.min, r.reference_ns.max, r.ratio.median, r.ratio.min,
        r.ratio.max, r.code_bytes, r.code_flags.c_str(), r.name_ns, r.file_bytes,
        r.load_to_result_us);
  }
  if (!options.csv.empty()) {
    std::ofstream csv(host::native_path(options.csv));
    csv << "block,mix,a_ns_median,a_ns_min,a_ns_max,b_ns_median,b_ns_min,b_ns_max,ratio_median,"
           "ratio_min,ratio_max,calculate_bytes,calculate_code,name_ns,file_bytes,load_to_result_"
           "us\n";
    for (const Row& r : rows) {
      csv << r.block << ',' << r.mix << ',' << r.block_ns.median << ',' << r.block_ns.min << ','
          << r.block_ns.max << ',' << r.reference_ns.median << ',' << r.reference_ns.min << ','
          << r.reference_ns.max << ',' << r.ratio.median << ',' << r.ratio.min << ',' << r.ratio.max
          << ',' << r.code_bytes << ',' << r.code_flags << ',' << r.name_ns << ',' << r.file_bytes
          << ',' << r.load_to_result_us << '\n';
    }
    if (!csv) {
      std::fprintf(stderr, "blockbench: cannot write %s\n", options.csv.c_str());
      return 1;
    }
  }
  return all_sound ? 0 : 1;
}
