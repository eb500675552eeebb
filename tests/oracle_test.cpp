// Every block under all twelve x87 settings against the MPFR tables, over
// tens of thousands of inputs per block; and the same results from several
// threads at once, each under its own control word.
#include <atomic>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include "fpu.h"
#include "test_support.h"
#include "x87_settings.h"

namespace tests {
namespace {

struct OracleRow {
  std::array<std::uint8_t, 20> input_area{};
  std::array<host::ExtendedBytes, host::kX87Settings.size()> expected{};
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
  const unsigned inputs = input_count(block);
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    OracleRow row;
    std::string hex;
    for (unsigned i = 0; i < inputs; ++i) {
      fields >> hex;
      const auto value = host::from_hex(hex);
      EXPECT_TRUE(value.has_value()) << line;
      if (value) host::write_slot(row.input_area.data(), i, *value);
    }
    for (auto& expected : row.expected) {
      fields >> hex;
      const auto value = host::from_hex(hex);
      EXPECT_TRUE(value.has_value()) << line;
      if (value) expected = *value;
    }
    rows.push_back(row);
  }
  return rows;
}

std::string describe(const host::X87Setting& setting) {
  return std::to_string(setting.bits) + "-bit " + setting.rounding_name;
}

class Oracle : public testing::TestWithParam<std::string> {};

TEST_P(Oracle, AllTwelveSettingsMatchMpfr) {
  const std::vector<OracleRow> rows = read_oracle(GetParam());
  ASSERT_GE(rows.size(), 20000u);
  const host::BlockLibrary library(block_file(GetParam()), host::Binding::by_name);
  for (std::size_t s = 0; s < host::kX87Settings.size(); ++s) {
    const host::X87Setting& setting = host::kX87Settings[s];
    std::size_t mismatches = 0;
    {
      const host::ScopedControlWord settings(setting.control_word());
      for (const OracleRow& row : rows) {
        host::ExtendedBytes result{};
        const host::CallRecord record = library.calculate(row.input_area.data(), result.data());
        if (record.fault == host::Fault::none && result == row.expected[s]) continue;
        if (++mismatches <= 10) {
          ADD_FAILURE() << GetParam() << " under " << describe(setting) << "\n  E0 "
                        << host::to_hex(host::read_slot(row.input_area.data(), 0)) << "  E1 "
                        << host::to_hex(host::read_slot(row.input_area.data(), 1))
                        << "\n  expected " << host::to_hex(row.expected[s]) << "\n  got      "
                        << host::to_hex(result);
        }
      }
    }
    std::printf("%-12s %-13s cw %04X: %zu inputs, %zu mismatches\n", GetParam().c_str(),
                describe(setting).c_str(), setting.control_word(), rows.size(), mismatches);
    EXPECT_EQ(mismatches, 0u) << describe(setting);
  }
}

// One thread per setting, all at once, each with its own control word in
// force for its whole run.
TEST_P(Oracle, ThreadsUnderTheirOwnControlWordsGetTheirOwnResults) {
  const std::vector<OracleRow> rows = read_oracle(GetParam());
  ASSERT_FALSE(rows.empty());
  const host::BlockLibrary library(block_file(GetParam()), host::Binding::by_name);
  std::atomic<int> ready{0};
  std::array<std::size_t, host::kX87Settings.size()> mismatches{};
  std::vector<std::thread> threads;
  for (std::size_t s = 0; s < host::kX87Settings.size(); ++s) {
    threads.emplace_back([&, s] {
      const host::ScopedControlWord settings(host::kX87Settings[s].control_word());
      ready.fetch_add(1);
      while (ready.load() < static_cast<int>(host::kX87Settings.size())) std::this_thread::yield();
      for (int pass = 0; pass < 2; ++pass) {
        for (const OracleRow& row : rows) {
          host::ExtendedBytes result{};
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

INSTANTIATE_TEST_SUITE_P(EveryBlock, Oracle, testing::ValuesIn(kBlockNames), block_test_name);

}  // namespace
}  // namespace tests
