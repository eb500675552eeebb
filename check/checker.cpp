#include "checker.h"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <random>
#include <stdexcept>

#include "checks.h"
#include "input_rows.h"
#include "native_path.h"

namespace check {

std::string hex(std::uintptr_t value) {
  return format("0x%llX", static_cast<unsigned long long>(value));
}

ExtendedBytes ordinary_input(unsigned pin) {
  constexpr long double values[] = {3.3L, 70.7L, 11.1L, 0.7L};
  return to_bytes(values[pin % std::size(values)] + pin / std::size(values));
}

std::vector<std::vector<ExtendedBytes>> comparison_inputs(unsigned inputs, std::uint64_t seed) {
  const std::vector<ExtendedBytes> specials = {
      to_bytes(0.0L),
      to_bytes(-0.0L),
      to_bytes(1.0L),
      to_bytes(-1.0L),
      to_bytes(100.0L),
      to_bytes(50.0L),
      to_bytes(-100.0L),
      to_bytes(150.0L),
      to_bytes(3.0L),
      to_bytes(10.0L),
      to_bytes(70.0L),
      to_bytes(0.999L),
      infinity(false),
      infinity(true),
      kDefaultNaN,
      kSignallingNaN,
      make_extended(false, 0, 1),
      make_extended(true, 0, 0x4000000000000000ull),
      make_extended(false, 1, 0x8000000000000000ull),
      largest_finite(false),
      largest_finite(true),
      make_extended(false, 0x7FFF, 0),                      // pseudo-infinity
      make_extended(true, 0x7FFF, 0x4000000000000000ull),   // pseudo-NaN
      make_extended(false, 0x3FFF, 0x4000000000000000ull),  // unnormal
      make_extended(true, 0, 0x8000000000000005ull),        // pseudo-denormal
  };
  if (inputs == 0) return {{}};  // one evaluation says it all
  // Every special on every input, against every other on every other input.
  std::vector<std::vector<ExtendedBytes>> rows = pairwise_rows(specials, inputs);
  // Each group's rows moved in, not copied: tens of thousands of them.
  const auto append = [&rows](std::vector<std::vector<ExtendedBytes>>&& more) {
    rows.insert(rows.end(), std::make_move_iterator(more.begin()),
                std::make_move_iterator(more.end()));
  };
  append(lone_value_rows(specials, inputs, to_bytes(3.0L)));
  std::mt19937_64 random(20261222);
  for (int i = 0; i < 1500; ++i) {
    std::vector<ExtendedBytes> row;
    for (unsigned pin = 0; pin < inputs; ++pin) {
      const bool wide = i % 4 == 0;
      const auto exponent = static_cast<std::uint16_t>(
          wide ? 1 + random() % 0x7FFE : 16383 - 40 + static_cast<int>(random() % 80));
      row.push_back(make_extended(random() % 2 == 0, exponent, random() | 1ull << 63));
    }
    rows.push_back(row);
  }
  // The decimals a block meets every day, each among ordinary values, and
  // random decimals of this run's own.
  std::vector<ExtendedBytes> ordinary;
  for (unsigned pin = 0; pin < 3; ++pin) ordinary.push_back(ordinary_input(pin));
  append(each_on_every_input(everyday_values(), inputs, ordinary));
  append(random_decimal_rows(inputs, kRandomDecimalRows, seed));
  return rows;
}

int values_left_on_stack(std::uint16_t tag_word) {
  int values = 0;
  for (int slot = 0; slot < 8; ++slot) values += ((tag_word >> (2 * slot)) & 3) != 3;
  return values;
}

std::string printable(const std::vector<ExtendedBytes>& row) {
  std::string text;
  for (std::size_t pin = 0; pin < row.size(); ++pin) {
    text += (pin ? " E" : "E") + std::to_string(pin) + "=" + to_hex(row[pin]);
  }
  return text;
}

std::size_t changed_prefix(const GuardedArea& buffer, std::uint8_t fill) {
  std::size_t end = buffer.size();
  while (end > 0 && buffer.data()[end - 1] == fill) --end;
  return end;
}

std::string setting_name(const X87Setting& setting) {
  return precision_and_rounding(setting.control_word());
}

const CheckEntry Checker::kChecks[] = {
    {"confinement", "how far the worker is kept from blockhost", &Checker::check_confinement,
     false},
    {"exports", "exports and ordinals", &Checker::check_exports, false},
    {"library name", "export table name", &Checker::check_library_name, false},
    {"sections", "sections", &Checker::check_sections, false},
    {"imports", "imports", &Checker::check_imports, false},
    {"windows loader", "the rules of the Windows loader", &Checker::check_windows_loader, false},
    {"loading", "loading and code run at load", &Checker::check_loading, false},
    {"convention", "the register convention", &Checker::check_convention, true},
    {"counts", "counts", &Checker::check_counts, true},
    {"names", "names", &Checker::check_names, true},
    {"memory", "memory use", &Checker::check_memory, true},
    {"no state", "state over a long series of calls", &Checker::check_state, true, true},
    {"exceptions", "exceptions", &Checker::check_exceptions, true},
    {"threads", "threads", &Checker::check_threads, true},
    {"formula",
     "with --block NAME (or a file named after a known block) the formula, step by "
     "step, under all 12 precision and rounding settings",
     &Checker::check_formula, true},
    {"unloading", "unloading", &Checker::check_unloading, true},
};

const std::size_t Checker::kCheckCount = std::size(kChecks);

void Checker::run(std::size_t first, std::size_t end) {
  for (std::size_t i = first; i < end && i < kCheckCount; ++i) run_check(kChecks[i]);
}

std::string block_named_by_file(const std::string& path) {
  std::string stem = path_text(native_path(path).stem());
  if (stem.rfind("lib", 0) == 0 && find_known_block(stem) == nullptr) stem = stem.substr(3);
  return find_known_block(stem) != nullptr ? stem : "";
}

std::vector<std::string> check_names() {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < Checker::kCheckCount; ++i) names.push_back(Checker::kChecks[i].name);
  return names;
}

std::vector<CheckSummary> check_summaries() {
  std::vector<CheckSummary> summaries;
  for (const CheckEntry& entry : Checker::kChecks) {
    summaries.push_back({entry.name, entry.covers});
  }
  return summaries;
}

bool check_starts_worker(std::size_t index) {
  return index < Checker::kCheckCount && Checker::kChecks[index].fresh_worker;
}

void run_checks(const CheckPlan& plan, const CheckProgress& progress) {
  const KnownBlock* known = plan.block.empty() ? nullptr : find_known_block(plan.block);
  if (!plan.block.empty() && known == nullptr) {
    throw std::runtime_error("no known block " + plan.block);
  }
  Checker checker(plan.path, known, progress, plan.identity, plan.seed);
  checker.run(plan.first, plan.end);
  if (progress.done) progress.done();
}

CheckResult run_check(const std::string& path, const std::string& check) {
  for (std::size_t i = 0; i < Checker::kCheckCount; ++i) {
    if (Checker::kChecks[i].name != check) continue;
    CheckResult result{check, Verdict::fail, "did not run"};
    CheckProgress progress;
    progress.finished = [&](const CheckResult& finished) { result = finished; };
    Checker(path, nullptr, progress).run_only(i);
    return result;
  }
  throw std::invalid_argument("no check named " + check);
}

std::vector<std::vector<ExtendedBytes>> formula_check_inputs(unsigned inputs, std::uint64_t seed) {
  return comparison_inputs(inputs, seed);
}

std::uint64_t new_seed() {
  std::random_device entropy;
  return std::uint64_t{entropy()} << 32 | entropy();
}

const char* verdict_name(Verdict verdict) {
  switch (verdict) {
    case Verdict::pass:
      return "PASS";
    case Verdict::fail:
      return "FAIL";
    case Verdict::warn:
      return "WARN";
    case Verdict::skip:
      break;
  }
  return "SKIP";
}

}  // namespace check
