// Checking a block library against the block contract, check by check, the
// way a host would find out the hard way. A library that breaks a rule is
// reported, never trusted: every call runs through the fault-catching call
// path and into guarded buffers, so a faulty library fails a check instead
// of bringing the checker down; and the checker itself runs in a worker
// process, so that what the fault capture cannot stop ends only the worker.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "extended.h"

namespace check {

enum class Verdict { pass, fail, warn, skip };

struct CheckResult {
  std::string name;
  Verdict verdict;
  std::string reason;  // one line
};

// The known block a file is named after ("libNAME.so", "NAME.dll"),
// or an empty string.
std::string block_named_by_file(const std::string& path);

// Told, on the checking thread, of each check as it starts and as it ends:
// a caller can show results as they come and notice a library that hangs.
struct CheckProgress {
  std::function<void(const std::string& check)> starting;
  std::function<void(const CheckResult& result)> finished;
  // Once the checks have run, with the library still loaded: a worker whose
  // checks end before `unloading` is ended so, since unloading is that
  // check's to judge.
  std::function<void()> done;
};

// The checks' names, in the order they run.
std::vector<std::string> check_names();

// Each check's name and what it covers, in the order of the report, as the
// table of checks gives them: the help and the documents take them from
// here.
struct CheckSummary {
  std::string name;
  std::string covers;
};
std::vector<CheckSummary> check_summaries();

// Whether the check at `index` runs first in a worker of its own, so that
// the library's calls in it are the first the library gets.
bool check_starts_worker(std::size_t index);

// What one worker checks: the checks from `first` up to (not including)
// `end`, in order. `block` names the known block whose formula to check the
// results against, or is empty to check only what holds for every block.
// `identity` is the file's when the whole check began (file_identity): a
// library loaded from a file that no longer has it fails. Empty: not
// compared. `seed` draws the random decimals of the rows the library is
// called on.
struct CheckPlan {
  std::string path;
  std::string block;
  std::size_t first = 0;
  std::size_t end = 0;
  std::string identity;
  std::uint64_t seed = 0;
};

// Runs the checks of `plan`, telling `progress` of each. The library is
// loaded when the first check that needs it runs, so a worker that resumes
// after a check that ended it starts afresh.
void run_checks(const CheckPlan& plan, const CheckProgress& progress);

// Runs the one check named `check` on its own, in this process, and returns
// its result: for a program that calls the library itself and must first
// know that it keeps to its areas (the benchmark runs "memory"). Throws
// std::invalid_argument for a name that is no check.
CheckResult run_check(const std::string& path, const std::string& check);

// The inputs the formula check compares results on: special values against
// each other on every two inputs, boundary exponents, seeded random values
// around 1 and across the whole range, the decimals a block meets every day
// on each input among ordinary values, and random decimals drawn from
// `seed`. Also what `compare` compares two libraries on.
std::vector<std::vector<host::ExtendedBytes>> formula_check_inputs(unsigned inputs,
                                                                   std::uint64_t seed);

// A seed of its own for each run, so that the random decimals differ from
// run to run; a run is repeated by giving its seed again.
std::uint64_t new_seed();

const char* verdict_name(Verdict verdict);  // "PASS", "FAIL", "WARN", "SKIP"

}  // namespace check
