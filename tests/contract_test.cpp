// The contract every block library keeps, checked on each of the four as the
// host uses them: loaded from the file, bound by name and by ordinal, called
// through the binary convention.
#include <algorithm>
#include <array>
#include <csignal>
#include <memory>

#include "fpu.h"
#include "guarded_memory.h"
#include "test_support.h"

namespace tests {
namespace {

constexpr std::uint8_t kPattern = 0x5A;

class BlockContract : public testing::TestWithParam<BlockUnderTest> {
 protected:
  void SetUp() override {
    library_ =
        std::make_unique<host::BlockLibrary>(block_file(GetParam().name), GetParam().binding);
    inputs_ = input_count(GetParam().name);
  }

  std::unique_ptr<host::BlockLibrary> library_;
  unsigned inputs_ = 0;
};

TEST_P(BlockContract, CountsAreStableAndReadFromAl) {
  for (int round = 0; round < 3; ++round) {
    const host::CallRecord inputs = library_->num_inputs();
    const host::CallRecord outputs = library_->num_outputs();
    expect_convention_kept(inputs, "NumInputs");
    expect_convention_kept(outputs, "NumOutputs");
    EXPECT_EQ(host::count_of(inputs), inputs_);
    EXPECT_EQ(host::count_of(outputs), 1u);
    library_->sim_start();
    std::uint8_t buffer[4];
    library_->input_name(0, buffer);
    library_->sim_stop();
  }
}

// Each name export, each index 0..255, with leftover bits above AL: exactly
// the name's n + 1 bytes are written for a pin, nothing for any other index.
TEST_P(BlockContract, NamesAreByteExactAndOutOfRangeIndexesWriteNothing) {
  struct NameExport {
    const char* what;
    unsigned pins;
    host::CallRecord (host::BlockLibrary::*call)(std::uint8_t, std::uint8_t*, std::uint32_t) const;
    std::vector<std::vector<std::uint8_t>> names;
  };
  const NameExport exports[] = {
      {"InputName", inputs_, &host::BlockLibrary::input_name, {{2, 'E', '0'}, {2, 'E', '1'}}},
      {"OutputName", 1, &host::BlockLibrary::output_name, {{1, 'A'}}},
  };
  for (const auto& name_export : exports) {
    for (std::uint32_t above : {0u, host::kGarbageAboveIndex, 0xFFFFFF00u}) {
      for (unsigned index = 0; index <= 255; ++index) {
        std::array<std::uint8_t, 16> buffer;
        buffer.fill(kPattern);
        const host::CallRecord record = (library_.get()->*name_export.call)(
            static_cast<std::uint8_t>(index), buffer.data(), above);
        const std::string what = std::string(name_export.what) + "(" + std::to_string(index) +
                                 ") with 0x" + std::to_string(above) + " above AL";
        expect_convention_kept(record, what);
        std::array<std::uint8_t, 16> expected;
        expected.fill(kPattern);
        if (index < name_export.pins) {
          const auto& name = name_export.names[index];
          std::copy(name.begin(), name.end(), expected.begin());
        }
        ASSERT_EQ(buffer, expected) << what << " wrote " << hex_of(buffer.data(), buffer.size());
      }
    }
  }
}

// Inputs on a read-only page that ends right after the last input; the output
// slot ends right before a no-access page. A 16-byte input stride, a store of
// more than 10 bytes or a write into the inputs faults.
TEST_P(BlockContract, TouchesOnlyItsPackedInputsAndTheTenOutputBytes) {
  host::GuardedArea input_area(10 * inputs_);
  const auto e0 = host::to_bytes(200.0L);
  const auto e1 = host::to_bytes(50.0L);
  host::write_slot(input_area.data(), 0, e0);
  if (inputs_ == 2) host::write_slot(input_area.data(), 1, e1);
  input_area.make_read_only();
  host::GuardedArea output_area(10);
  const host::CallRecord record = library_->calculate(input_area.data(), output_area.data());
  expect_convention_kept(record, "Calculate");

  // Each formula with E0 = 200 and E1 = 50; the percentage blocks prove that
  // E1 came from bytes 10..19.
  const long double expected = GetParam().name == "fixedfactor"  ? 200 * 0.999L
                               : GetParam().name == "percentof"  ? 100.0L
                               : GetParam().name == "percentcut" ? -50.0L
                                                                 : 150.0L;
  EXPECT_EQ(host::to_hex(host::read_slot(output_area.data(), 0)),
            host::to_hex(host::to_bytes(expected)));
}

TEST_P(BlockContract, WritesExactlyBytesZeroToNineOfTheOutputArea) {
  std::array<std::uint8_t, 40> input_area{};
  const auto e = host::to_bytes(3.0L);
  host::write_slot(input_area.data(), 0, e);
  host::write_slot(input_area.data(), 1, e);
  std::array<std::uint8_t, 32> output_area;
  output_area.fill(kPattern);
  expect_convention_kept(library_->calculate(input_area.data(), output_area.data()), "Calculate");
  EXPECT_TRUE(std::any_of(output_area.begin(), output_area.begin() + 10,
                          [](std::uint8_t byte) { return byte != kPattern; }));
  EXPECT_TRUE(std::all_of(output_area.begin() + 10, output_area.end(), [](std::uint8_t byte) {
    return byte == kPattern;
  })) << hex_of(output_area.data(), output_area.size());
}

TEST_P(BlockContract, ResultsDoNotDependOnSimStartAndSimStop) {
  std::array<std::uint8_t, 20> input_area{};
  const auto e0 = host::to_bytes(12.345L);
  const auto e1 = host::to_bytes(-678.9L);
  host::write_slot(input_area.data(), 0, e0);
  host::write_slot(input_area.data(), 1, e1);
  auto evaluate = [&] {
    std::array<std::uint8_t, 10> output{};
    expect_convention_kept(library_->calculate(input_area.data(), output.data()), "Calculate");
    return output;
  };
  const auto before_any = evaluate();
  expect_convention_kept(library_->sim_start(), "SimStart");
  const auto after_start = evaluate();
  expect_convention_kept(library_->sim_stop(), "SimStop");
  const auto after_stop = evaluate();
  library_->sim_start();
  library_->sim_start();
  const auto after_two_starts = evaluate();
  library_->sim_stop();
  library_->sim_stop();
  library_->sim_stop();
  const auto after_unpaired_stops = evaluate();
  EXPECT_EQ(after_start, before_any);
  EXPECT_EQ(after_stop, before_any);
  EXPECT_EQ(after_two_starts, before_any);
  EXPECT_EQ(after_unpaired_stops, before_any);
}

// Under a host's control word that unmasks invalid operation, division by
// zero and overflow, the exception is raised inside Calculate and the output
// area keeps what it held.
TEST_P(BlockContract, UnmaskedExceptionsAreRaisedInsideCalculateBeforeTheStore) {
  constexpr std::uint16_t kPascalHostControlWord = 0x1332;
  const auto largest = host::largest_finite(false);
  const auto signalling_nan = host::make_extended(false, 0x7FFF, 0xA000000000000001ull);
  const auto infinity = host::infinity(false);
  struct Case {
    const char* block;
    host::ExtendedBytes e0, e1;
    std::uint32_t windows_code;
  };
  constexpr std::uint32_t kOverflow = 0xC0000091, kInvalid = 0xC0000090;
  const Case cases[] = {
      {"fixedfactor", signalling_nan, {}, kInvalid},
      {"percentof", largest, largest, kOverflow},            // q fine, E0 × q overflows
      {"percentof", infinity, host::to_bytes(0), kInvalid},  // ∞ × 0
      {"percentcut", host::to_bytes(-1e4000L), largest, kOverflow},
      {"percentcut", host::to_bytes(100), infinity, kInvalid},  // ∞ × (1 − 1)
      {"percentadd", largest, largest, kOverflow},
      {"percentadd", signalling_nan, host::to_bytes(1), kInvalid},
  };
  for (const Case& c : cases) {
    if (GetParam().name != c.block) continue;
    std::array<std::uint8_t, 20> input_area{};
    host::write_slot(input_area.data(), 0, c.e0);
    host::write_slot(input_area.data(), 1, c.e1);
    std::array<std::uint8_t, 16> output_area;
    output_area.fill(kPattern);
    const std::uint16_t own_control_word = host::current_control_word();
    host::CallRecord record;
    {
      const host::ScopedControlWord host_settings(kPascalHostControlWord);
      record = library_->calculate(input_area.data(), output_area.data());
    }
    const std::string what = std::string(c.block) + " " + hex_of(input_area.data(), 20);
    ASSERT_EQ(record.fault, host::Fault::fpu_exception) << what;
#if defined(_WIN32)
    EXPECT_EQ(record.fault_code, c.windows_code) << what;
    const auto calculate =
        reinterpret_cast<std::uintptr_t>(library_->address(host::Export::calculate));
    EXPECT_LT(record.fault_address - calculate, 32u) << what << ": raised outside Calculate";
    EXPECT_LT(record.resume_address - calculate, 32u) << what << ": trapped outside Calculate";
#else
    EXPECT_EQ(record.fault_code, static_cast<std::uint32_t>(SIGFPE)) << what;
#endif
    EXPECT_TRUE(std::all_of(output_area.begin(), output_area.end(),
                            [](std::uint8_t byte) { return byte == kPattern; }))
        << what << ": output became " << hex_of(output_area.data(), output_area.size());
    EXPECT_EQ(host::current_control_word(), own_control_word);
  }
}

#if defined(_WIN32)
TEST(ExportTable, EveryExportIsTheSameByNameAndByOrdinal) {
  for (const auto& name : kBlockNames) {
    const host::BlockLibrary by_name(block_file(name), host::Binding::by_name);
    const host::BlockLibrary by_ordinal(block_file(name), host::Binding::by_ordinal);
    for (std::size_t i = 0; i < host::kExportCount; ++i) {
      const auto which = static_cast<host::Export>(i);
      EXPECT_EQ(by_name.address(which), by_ordinal.address(which))
          << name << " " << block::kExports[i].name;
    }
  }
}
#endif

INSTANTIATE_TEST_SUITE_P(EveryBlock, BlockContract, testing::ValuesIn(every_block_and_binding()),
                         test_name);

}  // namespace
}  // namespace tests
