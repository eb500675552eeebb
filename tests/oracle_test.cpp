// Every known block under all twelve x87 settings against the MPFR tables,
// over tens of thousands of inputs per block, and the host's own routine of
// the steps against the same tables; and the same results from several
// threads at once, each under its own control word.
#include <atomic>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include "fpu.h"
#include "steps.h"
#include "test_support.h"
#include "x87_settings.h"

namespace tests {
namespace {

// One row: the input area, and the output area expected under each setting.
struct OracleRow {
  std::vector<std::uint8_t> input_area;
  std::array<std::vector<std::uint8_t>, host::kX87Settings.size()> expected;
};

// Reads the generated table of one block; fails the test when it is missing.
std::vector<OracleRow> read_oracle(const std::string& block) {
  const std::string path = std::string(ORACLE_DIR) + "/" + block + ".txt";
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << "no oracle table " << path << ": build the native preset first";
  std::vector<OracleRow> rows;
  std::string line;
  std::getline(in, line);  // header: the control words in the order of host::kX87Settings
  for (const auto& setting : host::kX87Settings) {
    char word[8];
    std::snprintf(word, sizeof word, "%04X", setting.control_word());
    EXPECT_NE(line.find(word), std::string::npos) << "table header " << line;
  }
  const std::size_t inputs = known_block(block).inputs.size();
  const std::size_t outputs = known_block(block).outputs.size();
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    OracleRow row;
    std::string hex;
    const auto read_values = [&](std::vector<std::uint8_t>& area, std::size_t count) {
      area.assign(block::kAreaStride * count, 0);
      for (std::size_t i = 0; i < count; ++i) {
        fields >> hex;
        const auto value = host::from_hex(hex);
        EXPECT_TRUE(value.has_value()) << line;
        if (value) host::write_slot(area.data(), i, *value);
      }
    };
    read_values(row.input_area, inputs);
    for (auto& expected : row.expected) read_values(expected, outputs);
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string describe(const host::X87Setting& setting) {
  return std::to_string(setting.bits) + "-bit " + setting.rounding_name;
}

class Oracle : public testing::TestWithParam<std::string> {
 protected:
  // Mismatches of `calculate` (the library's, or the steps routine) with the
  // table, reported with their inputs and both results as bytes.
  void compare(
      const char* what, const std::vector<OracleRow>& rows,
      const std::function<host::CallRecord(const std::uint8_t*, std::uint8_t*)>& calculate) {
    const std::size_t outputs = known_block(GetParam()).outputs.size();
    for (std::size_t s = 0; s < host::kX87Settings.size(); ++s) {
      const host::X87Setting& setting = host::kX87Settings[s];
      std::size_t mismatches = 0;
      {
        const host::ScopedControlWord settings(setting.control_word());
        std::vector<std::uint8_t> result(block::kAreaStride * outputs);
        for (const OracleRow& row : rows) {
          const host::CallRecord record = calculate(row.input_area.data(), result.data());
          if (record.fault == host::Fault::none && result == row.expected[s]) continue;
          if (++mismatches <= 10) {
            ADD_FAILURE() << GetParam() << " " << what << " under " << describe(setting)
                          << "\n  inputs   " << hex_of(row.input_area.data(), row.input_area.size())
                          << "\n  expected "
                          << hex_of(row.expected[s].data(), row.expected[s].size())
                          << "\n  got      " << hex_of(result.data(), result.size());
          }
        }
      }
      std::printf("%-15s %-8s %-13s cw %04X: %zu inputs, %zu mismatches\n", GetParam().c_str(),
                  what, describe(setting).c_str(), setting.control_word(), rows.size(), mismatches);
      EXPECT_EQ(mismatches, 0u) << what << " under " << describe(setting);
    }
  }
};

TEST_P(Oracle, AllTwelveSettingsMatchMpfr) {
  const std::vector<OracleRow> rows = read_oracle(GetParam());
  ASSERT_FALSE(rows.empty());
  const host::BlockLibrary library(block_file(GetParam()), host::Binding::by_name);
  compare("library", rows,
          [&](const std::uint8_t* in, std::uint8_t* out) { return library.calculate(in, out); });
}

// The host's own routine of the steps, which check and blockbench use as the
// reference, against the same tables.
TEST_P(Oracle, TheStepsRoutineMatchesMpfr) {
  const std::vector<OracleRow> rows = read_oracle(GetParam());
  ASSERT_FALSE(rows.empty());
  const host::StepsRoutine steps(known_block(GetParam()));
  compare("steps", rows, [&](const std::uint8_t* in, std::uint8_t* out) {
    return host::call_export(reinterpret_cast<const void*>(steps.function()),
                             host::Signature::calculate, reinterpret_cast<std::uintptr_t>(in),
                             reinterpret_cast<std::uintptr_t>(out));
  });
}

// One thread per setting, all at once, each with its own control word in
// force for its whole run.
TEST_P(Oracle, ThreadsUnderTheirOwnControlWordsGetTheirOwnResults) {
  const std::vector<OracleRow> rows = read_oracle(GetParam());
  ASSERT_FALSE(rows.empty());
  const host::BlockLibrary library(block_file(GetParam()), host::Binding::by_name);
  const std::size_t row_output_bytes = rows.front().expected[0].size();
  std::atomic<int> ready{0};
  std::array<std::size_t, host::kX87Settings.size()> mismatches{};
  std::vector<std::thread> threads;
  for (std::size_t s = 0; s < host::kX87Settings.size(); ++s) {
    threads.emplace_back([&, s] {
      const host::ScopedControlWord settings(host::kX87Settings[s].control_word());
      ready.fetch_add(1);
      while (ready.load() < static_cast<int>(host::kX87Settings.size())) std::this_thread::yield();
      for (int pass = 0; pass < 2; ++pass) {
        std::vector<std::uint8_t> result(row_output_bytes);
        for (const OracleRow& row : rows) {
          library.calculate(row.input_area.data(), result.data());
          if (result != row.expected[s]) ++mismatches[s];
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (std::size_t s = 0; s < host::kX87Settings.size(); ++s) {
    EXPECT_EQ(mismatches[s], 0u) << describe(host::kX87Settings[s]);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryBlock, Oracle, testing::ValuesIn(block_names()), block_test_name);

}  // namespace
}  // namespace tests
