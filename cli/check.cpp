// blockhost check: the contract checks, run in worker processes. A check in
// which the library ends its worker (a crash, an exit, heap damage) or hangs
// fails with what happened, and the checks after it run in a new worker, so
// the report is always complete.
#include <cstdio>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>

#include "checker.h"
#include "cli.h"
#include "readers/library_file.h"

namespace cli {
namespace {

void print_check_line(const host::CheckResult& result) {
  std::printf("%s  %-12s  %s\n", host::verdict_name(result.verdict), result.name.c_str(),
              result.reason.c_str());
  std::fflush(stdout);
}

host::Verdict verdict_named(const std::string& name) {
  for (const host::Verdict verdict :
       {host::Verdict::pass, host::Verdict::fail, host::Verdict::warn, host::Verdict::skip}) {
    if (name == host::verdict_name(verdict)) return verdict;
  }
  return host::Verdict::fail;
}

std::string full_path(const std::string& path) {
  std::error_code error;
  const std::filesystem::path full = std::filesystem::absolute(path, error);
  return error ? path : full.lexically_normal().string();
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// The whole report as JSON, or the summary line after the checks' lines.
int finish_report(const CheckRequest& request, const std::string& block,
                  const std::vector<host::CheckResult>& results, const std::string& error) {
  std::map<host::Verdict, int> tally;
  int not_run = 0;
  for (const auto& result : results) {
    ++tally[result.verdict];
    not_run += result.reason.rfind("not run:", 0) == 0;
  }
  const bool passed = error.empty() && tally[host::Verdict::fail] == 0 && !results.empty();
  if (request.json) {
    nlohmann::ordered_json report;
    report["library"] = json_text(request.library);
    report["file"] = json_text(full_path(request.library));
    report["block"] =
        block.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(json_text(block));
    report["passed"] = passed;
    if (!error.empty()) report["error"] = json_text(error);
    report["checks"] = nlohmann::ordered_json::array();
    for (const host::CheckResult& result : results) {
      report["checks"].push_back({{"check", json_text(result.name)},
                                  {"result", lower(host::verdict_name(result.verdict))},
                                  {"reason", json_text(result.reason)}});
    }
    std::printf("%s\n", report.dump(2, ' ', true).c_str());
  } else if (error.empty()) {
    std::printf(
        "%d passed, %d failed, %d warning(s), %d skipped%s\n", tally[host::Verdict::pass],
        tally[host::Verdict::fail], tally[host::Verdict::warn], tally[host::Verdict::skip],
        not_run ? (" (" + std::to_string(not_run) + " of the failed not run)").c_str() : "");
  }
  std::fflush(stdout);
  if (!error.empty()) throw std::runtime_error(error);
  return passed ? kExitOk : kExitFailed;
}

}  // namespace

int check(const CheckRequest& request) {
  const std::string& path = request.library;
  const std::string block = request.block.empty() ? host::block_named_by_file(path) : request.block;
  if (!request.json) {
    // The file checked, by its full path: the one named, whatever else is
    // on a search path.
    std::printf("%s%s\n", full_path(path).c_str(),
                block.empty() ? "" : (" (" + block + ")").c_str());
  }
  std::vector<host::CheckResult> results;
  try {
    host::require_loadable_library(path);
  } catch (const std::exception& error) {
    return finish_report(request, block, results, error.what());
  }
  const auto record = [&](const host::CheckResult& result) {
    results.push_back(result);
    if (!request.json) print_check_line(result);
  };

  const std::vector<std::string> checks = host::check_names();
  const auto index_of = [&](const std::string& name) {
    return static_cast<std::size_t>(std::find(checks.begin(), checks.end(), name) - checks.begin());
  };
  std::size_t next = 0;
  while (next < checks.size()) {
    host::Worker worker({"--worker", "check", path, block, std::to_string(next)});
    std::size_t running = next;  // the check in progress, as the worker last said
    host::Message message, crash;
    std::string ended;  // why the worker stopped before it was done
    bool done = false;
    while (!done && ended.empty()) {
      switch (worker.receive(message, request.timeout)) {
        case host::Worker::Received::message:
          if (message[0] == "starting" && message.size() == 2) {
            running = index_of(message[1]);
          } else if (message[0] == "result" && message.size() == 4) {
            record({message[2], verdict_named(message[1]), message[3]});
            next = index_of(message[2]) + 1;
          } else if (message[0] == "crash") {
            crash = message;
          } else if (message[0] == "done") {
            done = true;
            next = checks.size();
          }
          break;
        case host::Worker::Received::timed_out:
          worker.end();
          ended = "did not return within " + std::to_string(request.timeout.count()) +
                  " s: the library hangs";
          break;
        case host::Worker::Received::ended:
          ended = "the library ended the worker process: it " + worker_ending(worker, crash);
          break;
      }
    }
    if (done) break;
    if (running >= checks.size()) running = next;
    record({checks[running], host::Verdict::fail, ended});
    next = running + 1;
    if (checks[running] == "loading") {
      // Nothing that calls the library can run when loading it fails so.
      for (; next < checks.size(); ++next) {
        record(
            {checks[next], host::Verdict::fail, "not run: loading the library ended the worker"});
      }
    }
  }
  return finish_report(request, block, results, "");
}

}  // namespace cli
