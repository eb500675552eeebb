// blockhost check: its command line, and the contract checks run in worker
// processes.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "ascii.h"
#include "checker.h"
#include "cli.h"
#include "command_line.h"
#include "file_identity.h"
#include "known_blocks.h"
#include "native_path.h"
#include "printable.h"
#include "readers/library_file.h"

namespace cli {
namespace {

// What a check is asked to do, as its command line says.
struct CheckRequest {
  std::string library;
  std::string block;                  // a known block named on the command line, or empty
  std::optional<std::uint64_t> seed;  // of the random decimals; a new one when none is given
  bool json = false;
  std::chrono::seconds timeout{kDefaultTimeout};
};

void print_check_line(const check::CheckResult& result) {
  // A reason may quote the library (its names, what it printed).
  std::printf("%s  %-14s  %s\n", check::verdict_name(result.verdict), result.name.c_str(),
              escaped(result.reason).c_str());
  check_output();
}

std::string full_path(const std::string& path) {
  std::error_code error;
  const std::filesystem::path full = std::filesystem::absolute(host::native_path(path), error);
  return error ? path : host::path_text(full.lexically_normal());
}

// The whole report as JSON, or the summary line after the checks' lines.
int finish_report(const CheckRequest& request, const std::string& block,
                  const std::vector<check::CheckResult>& results, const std::string& error,
                  std::optional<std::uint64_t> seed = std::nullopt) {
  std::map<check::Verdict, int> tally;
  int not_run = 0;
  for (const auto& result : results) {
    ++tally[result.verdict];
    not_run += result.reason.rfind("not run:", 0) == 0;
  }
  const bool passed = error.empty() && tally[check::Verdict::fail] == 0 && !results.empty();
  if (request.json) {
    nlohmann::ordered_json report;
    report["library"] = json_text(request.library);
    report["file"] = json_text(full_path(request.library));
    report["block"] =
        block.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(json_text(block));
    report["passed"] = passed;
    if (seed) report["seed"] = *seed;
    if (!error.empty()) report["error"] = json_text(error);
    report["checks"] = nlohmann::ordered_json::array();
    for (const check::CheckResult& result : results) {
      report["checks"].push_back(
          {{"check", json_text(result.name)},
           {"result", host::ascii_lower(check::verdict_name(result.verdict))},
           {"reason", json_text(result.reason)}});
    }
    std::printf("%s\n", report.dump(2, ' ', true).c_str());
  } else if (error.empty()) {
    std::printf(
        "%d passed, %d failed, %d warning(s), %d skipped%s\n", tally[check::Verdict::pass],
        tally[check::Verdict::fail], tally[check::Verdict::warn], tally[check::Verdict::skip],
        not_run ? (" (" + std::to_string(not_run) + " of the failed not run)").c_str() : "");
  }
  check_output();
  if (!error.empty()) throw std::runtime_error(error);
  return passed ? kExitOk : kExitFailed;
}

// The row the host itself fills in: what the library printed. A block
// prints nothing, and a host may have nowhere to put it.
constexpr const char* kStreamsCheck = "streams";

check::CheckResult streams_result(const host::CapturedOutput& captured) {
  if (captured.total == 0) {
    return {kStreamsCheck, check::Verdict::pass, "wrote nothing to standard output or error"};
  }
  return {kStreamsCheck, check::Verdict::warn, captured_text(captured)};
}

// One check of a library: the table of the worker's checks, what the rows
// are told to, and what the workers printed.
struct CheckRun {
  const CheckRequest& request;
  const std::string& block;
  const std::string& identity;  // the file's when the check began
  std::uint64_t seed;           // of the random decimals, the same in every worker
  const std::vector<std::string>& checks;
  std::function<void(const check::CheckResult&)> record;
  host::CapturedOutput captured;
  std::string after_last;  // how a worker failed once its last check was done

  std::size_t run_worker(std::size_t first, std::size_t end);
};

// Runs the worker's checks from `first` up to `end`, each row given its
// verdict as it comes; returns the index of the next check to run, after
// the one in which the worker stopped short.
std::size_t CheckRun::run_worker(std::size_t first, std::size_t end) {
  protocol::Session session(
      protocol::CheckCommand{request.library, block, first, end, identity, seed});
  std::size_t running = first;  // the check whose verdict is awaited next
  bool started = false;
  auto deadline = protocol::deadline_after(protocol::kStartingTime + request.timeout);
  std::string stopped;  // why the worker stopped short
  bool lost = false;    // the worker ended or hung, rather than said something wrong
  while (stopped.empty()) {
    const protocol::Session::Next next = session.next(deadline);
    if (next.status != protocol::Session::Status::reply) {
      lost = next.status != protocol::Session::Status::garbled;
      stopped = session.lost(next, "", request.timeout);
    } else if (const auto* starting = std::get_if<protocol::Starting>(&next.reply);
               starting != nullptr && !started && running < end &&
               starting->check == checks[running]) {
      started = true;
      deadline = protocol::deadline_after(request.timeout);  // each check its own limit
    } else if (const auto* finished = std::get_if<protocol::Finished>(&next.reply);
               finished != nullptr && started && finished->result.name == checks[running]) {
      record(finished->result);
      started = false;
      ++running;
    } else if (std::holds_alternative<protocol::Done>(next.reply) && !started && running == end) {
      break;
    } else {
      stopped = "the worker said what it should not: " +
                printable_bytes(protocol::encode(next.reply), 60);
    }
  }
  session.end();
  if (const unsigned outlived = session.outlived(); outlived > 0 && stopped.empty()) {
    stopped = std::to_string(outlived) +
              " process(es) the library started outlived the worker, holding its channel or "
              "its output, until blockhost ended them";
  }
  const host::CapturedOutput more = session.captured();
  captured.first += more.first.substr(0, host::CapturedOutput::kKept - captured.first.size());
  captured.total += more.total;
  if (stopped.empty()) return end;
  if (running == end) {
    // Every row has its verdict: what went wrong belongs to none of them.
    after_last = stopped;
    return end;
  }
  record({checks[running], check::Verdict::fail, stopped});
  if (lost && checks[running] == "loading") {
    // Nothing that calls the library can run when loading it fails so.
    for (std::size_t rest = running + 1; rest < checks.size(); ++rest) {
      record({checks[rest], check::Verdict::fail, "not run: loading the library ended the worker"});
    }
    return checks.size();
  }
  return running + 1;
}

int check(const CheckRequest& request) {
  const std::string& path = request.library;
  const std::string block =
      request.block.empty() ? check::block_named_by_file(path) : request.block;
  std::vector<check::CheckResult> results;
  // Open for the whole check: on Windows nobody can replace it meanwhile,
  // and its identity at the end is of the same file.
  std::unique_ptr<host::readers::FileBytes> file;
  try {
    file = std::make_unique<host::readers::FileBytes>(path);
    host::require_loadable_library(*file);
  } catch (const std::exception& error) {
    return finish_report(request, block, results, error.what());
  }
  if (!request.json) {
    // The file checked, by its full path: the one named, whatever else is
    // on a search path.
    std::printf("%s%s\n", full_path(path).c_str(),
                block.empty() ? "" : (" (" + block + ")").c_str());
  }
  const auto record = [&](const check::CheckResult& result) {
    results.push_back(result);
    if (!request.json) print_check_line(result);
  };

  const std::vector<std::string> checks = check::check_names();
  // Every worker compares what it loads with the file as it was now, and
  // the file is looked at again at the end.
  const std::string identity = host::file_identity(*file);
  const std::uint64_t seed = request.seed.value_or(check::new_seed());
  CheckRun run{request, block, identity, seed, checks, record, {}, {}};
  // Each round starts past the check of the last, so the loop ends; a check
  // that needs a fresh worker starts one.
  for (std::size_t next = 0; next < checks.size();) {
    std::size_t end = next + 1;
    while (end < checks.size() && !check::check_starts_worker(end)) ++end;
    while (next < end) next = run.run_worker(next, end);
  }
  record(streams_result(run.captured));
  if (!run.after_last.empty()) {
    return finish_report(request, block, results,
                         "the worker failed after its last check: " + run.after_last, seed);
  }
  // What it holds now, and what its path names now.
  std::string now = host::file_identity(*file);
  if (now == identity) {
    try {
      now = host::file_identity(host::readers::FileBytes(path));
    } catch (const std::exception&) {
      now = "gone";
    }
  }
  if (now != identity) {
    return finish_report(request, block, results,
                         "the file changed while it was checked (" + identity + ", now " + now +
                             "): the report mixes two files; check it again",
                         seed);
  }
  return finish_report(request, block, results, "", seed);
}

// The checks as the table of checks lists them, in its order, with the
// report's last line (what the library wrote) after them, wrapped at 80.
std::string checks_help() {
  std::string text = "Checks the library against the block contract, check by check:";
  for (const check::CheckSummary& summary : check::check_summaries()) {
    text += " " + summary.covers + ",";
  }
  text +=
      " and what it writes to its standard streams. Each check runs in a worker process; one "
      "that ends its worker or hangs fails, and the next checks run in a new worker. Exit status "
      "0 only if every check that applies ran and passed.";
  std::string wrapped, line;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(start, end - start);
    if (!line.empty() && line.size() + 1 + word.size() > 80) {
      wrapped += line + "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
    start = end + 1;
  }
  return wrapped + line + "\n";
}

}  // namespace
CommandAction define_check(CommandLine& line) {
  auto request = std::make_shared<CheckRequest>();
  line.add_positional("LIB", "the block library", true);
  line.options()
      .add_option_function<std::string>(
          "--block",
          [request](const std::string& name) {
            if (host::find_known_block(name) == nullptr) {
              usage_error("--block: no known block " + name +
                          "; known: " + host::known_block_names());
            }
            request->block = name;
          },
          "the known block whose formula to check: " + host::known_block_names())
      ->type_name("NAME");
  line.options().add_flag("--json", request->json, "the report as JSON");
  line.add_seed_option(request->seed);
  const std::string starting = std::to_string(protocol::kStartingTime.count());
  line.add_timeout_option(request->timeout,
                          "how long one check may take before the library counts as hung;\n"
                          "each check runs once, in a worker given " +
                              starting +
                              " s more to start, so check ends within\n"
                              "that many checks times (SECONDS + " +
                              starting + ")");
  line.describe("checks the library against the block contract", checks_help());
  return [request](const std::vector<std::string>& positionals) {
    request->library = positionals.at(0);
    return check(*request);
  };
}

}  // namespace cli
