// The contract every block library keeps, checked on each known block as the
// host uses it: loaded from the file, bound by name and by ordinal, called
// through the binary convention. What each block should answer comes from
// its definition: its pins, and its steps run by the host's own routine.
#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <memory>

#include "code_scan.h"
#include "fpu.h"
#include "guarded_memory.h"
#include "image_info.h"
#include "input_rows.h"
#include "steps.h"
#include "test_support.h"

namespace tests {
namespace {

constexpr std::uint8_t kPattern = 0x5A;

class BlockContract : public testing::TestWithParam<BlockUnderTest> {
 protected:
  void SetUp() override {
    library_ =
        std::make_unique<host::BlockLibrary>(block_file(GetParam().name), GetParam().binding);
    inputs_ = static_cast<unsigned>(block().inputs.size());
    outputs_ = static_cast<unsigned>(block().outputs.size());
  }

  const host::KnownBlock& block() const { return known_block(GetParam().name); }

  // Distinct inputs per pin, so that a value read from the wrong place shows.
  static host::ExtendedBytes input_value(unsigned pin) {
    return host::to_bytes(200.0L + 50.0L * pin - 0.3L * pin * pin);
  }

  std::unique_ptr<host::BlockLibrary> library_;
  unsigned inputs_ = 0;
  unsigned outputs_ = 0;
};

TEST_P(BlockContract, CountsAreStableAndReadFromAl) {
  for (int round = 0; round < 3; ++round) {
    const host::CallRecord inputs = library_->num_inputs();
    const host::CallRecord outputs = library_->num_outputs();
    expect_convention_kept(inputs, "NumInputs");
    expect_convention_kept(outputs, "NumOutputs");
    EXPECT_EQ(host::count_of(inputs), inputs_);
    EXPECT_EQ(host::count_of(outputs), outputs_);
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
    const std::vector<std::string>& names;
  };
  const NameExport exports[] = {
      {"InputName", inputs_, &host::BlockLibrary::input_name, block().inputs},
      {"OutputName", outputs_, &host::BlockLibrary::output_name, block().outputs},
  };
  for (const auto& name_export : exports) {
    for (std::uint32_t above : {0u, host::kGarbageAboveIndex, 0xFFFFFF00u}) {
      for (unsigned index = 0; index <= 255; ++index) {
        std::array<std::uint8_t, 264> buffer;
        buffer.fill(kPattern);
        const host::CallRecord record = (library_.get()->*name_export.call)(
            static_cast<std::uint8_t>(index), buffer.data(), above);
        const std::string what = std::string(name_export.what) + "(" + std::to_string(index) +
                                 ") with 0x" + std::to_string(above) + " above AL";
        expect_convention_kept(record, what);
        std::array<std::uint8_t, 264> expected;
        expected.fill(kPattern);
        if (index < name_export.pins) {
          const std::string& name = name_export.names[index];
          expected[0] = static_cast<std::uint8_t>(name.size());
          std::copy(name.begin(), name.end(), expected.begin() + 1);
        }
        ASSERT_EQ(buffer, expected) << what << " wrote " << hex_of(buffer.data(), 16);
      }
    }
  }
}

// Inputs on a read-only page that ends right after the last input; the output
// area ends right before a no-access page. A 16-byte input stride, a store of
// more than 10 bytes per output or a write into the inputs faults; the
// results, compared with the host's routine of the steps on the same inputs,
// show that each input came from its own 10 bytes.
TEST_P(BlockContract, TouchesOnlyItsPackedInputsAndItsOutputs) {
  host::GuardedArea input_area(block::kAreaStride * inputs_);
  for (unsigned pin = 0; pin < inputs_; ++pin) {
    host::write_slot(input_area.data(), pin, input_value(pin));
  }
  input_area.make_read_only();
  host::GuardedArea output_area(block::kAreaStride * outputs_);
  const host::CallRecord record = library_->calculate(input_area.data(), output_area.data());
  expect_convention_kept(record, "Calculate");

  const host::StepsRoutine steps(block());
  std::vector<std::uint8_t> expected(block::kAreaStride * outputs_);
  steps.function()(input_area.data(), expected.data());
  EXPECT_EQ(hex_of(output_area.data(), output_area.size()),
            hex_of(expected.data(), expected.size()));
}

TEST_P(BlockContract, WritesExactlyItsOutputBytes) {
  std::vector<std::uint8_t> input_area(block::kAreaStride * inputs_ + 10);
  for (unsigned pin = 0; pin < inputs_; ++pin) {
    host::write_slot(input_area.data(), pin, host::to_bytes(3.0L));
  }
  std::vector<std::uint8_t> output_area(block::kAreaStride * outputs_ + 22, kPattern);
  expect_convention_kept(library_->calculate(input_area.data(), output_area.data()), "Calculate");
  for (unsigned pin = 0; pin < outputs_; ++pin) {
    EXPECT_TRUE(std::any_of(output_area.begin() + block::kAreaStride * pin,
                            output_area.begin() + block::kAreaStride * pin + 10,
                            [](std::uint8_t byte) { return byte != kPattern; }))
        << "output " << pin << " not written";
  }
  EXPECT_TRUE(std::all_of(output_area.begin() + block::kAreaStride * outputs_, output_area.end(),
                          [](std::uint8_t byte) { return byte == kPattern; }))
      << hex_of(output_area.data(), output_area.size());
}

TEST_P(BlockContract, ResultsDoNotDependOnSimStartAndSimStop) {
  std::vector<std::uint8_t> input_area(block::kAreaStride * inputs_ + 10);
  for (unsigned pin = 0; pin < inputs_; ++pin) {
    host::write_slot(input_area.data(), pin, host::to_bytes(12.345L - 691.245L * pin));
  }
  auto evaluate = [&] {
    std::vector<std::uint8_t> output(block::kAreaStride * outputs_);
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

// Calculate is the steps as written: as many x87 additions, subtractions,
// multiplications and divisions as the block has steps, no call, no branch,
// no stack access. A compiler that rewrote a step into two, left a call to
// the formula, or carried out arithmetic on two constants at run time (which
// the recording folds) shows here. So does the host's own routine.
TEST_P(BlockContract, CalculateIsOneArithmeticInstructionPerStep) {
  const host::CodeScan scan = host::scan_calculate(
      static_cast<const std::uint8_t*>(library_->address(host::Export::calculate)));
  ASSERT_TRUE(scan.unknown.empty()) << GetParam().name << ": " << scan.unknown;
  EXPECT_FALSE(scan.has_call || scan.has_jump || scan.touches_stack) << GetParam().name;
  EXPECT_EQ(scan.arithmetic, static_cast<int>(block().steps.size())) << GetParam().name;
  const host::StepsRoutine steps(block());
  const host::CodeScan routine = host::scan_calculate(steps.code().data(), steps.code().size());
  EXPECT_EQ(routine.arithmetic, static_cast<int>(block().steps.size())) << "the steps routine";
}

// Under a Pascal host's control word, which unmasks invalid operation,
// division by zero and overflow: for inputs that raise one of them in the
// steps (found by the host's own routine of the steps, which traps alike),
// the exception is raised inside Calculate and the whole output area keeps
// what it held; for the other inputs nothing is raised. A block whose steps
// cannot raise one raises nothing on any of them, and the test skips with
// the reason.
TEST_P(BlockContract, UnmaskedExceptionsAreRaisedInsideCalculateBeforeAnyStore) {
  const std::string no_exception = host::why_no_exception_can_arise(block());
  if (inputs_ == 0) GTEST_SKIP() << no_exception;
  // A Pascal host's control word, which unmasks invalid operation, division
  // by zero and overflow; and every exception unmasked.
  constexpr std::uint16_t kPascalHostControlWord = 0x1332;
  constexpr std::uint16_t kEveryExceptionUnmasked = 0x1300;
  const std::vector<host::ExtendedBytes> specials = {
      host::largest_finite(false),
      host::largest_finite(true),
      host::to_bytes(-1e4000L),
      host::make_extended(false, 0x7FFF, 0xA000000000000001ull),  // signalling NaN
      host::kDefaultNaN,
      host::infinity(false),
      host::infinity(true),
      host::to_bytes(0.0L),
      host::to_bytes(-0.0L),
      host::make_extended(false, 0, 1),                          // smallest denormal
      host::make_extended(true, 0, 0x4000000000000000ull),       // a negative denormal
      host::make_extended(false, 0x7FFF, 0),                     // pseudo-infinity
      host::make_extended(true, 0x3FFF, 0x4000000000000000ull),  // unnormal
      host::to_bytes(1.0L),
      host::to_bytes(100.0L),
      host::to_bytes(-100.0L),
      host::to_bytes(3.0L),
  };
  // Each special on every input against each on every other, and alone
  // among ordinary inputs.
  const std::vector<std::vector<host::ExtendedBytes>> row_sets[] = {
      host::pairwise_rows(specials, inputs_),
      host::lone_value_rows(specials, inputs_, host::to_bytes(3.0L))};
  const host::StepsRoutine steps(block());
  const auto calculate =
      reinterpret_cast<std::uintptr_t>(library_->address(host::Export::calculate));
  // Where Calculate ends, when its code reads as straight x87 code, or
  // else where the library's image ends.
  const host::CodeScan scan = host::scan_calculate(
      static_cast<const std::uint8_t*>(library_->address(host::Export::calculate)));
  const host::LoadedModule module(block_file(GetParam().name));
  const host::ImageInfo image = host::read_image_info(module);
  const std::uintptr_t calculate_length =
      scan.unknown.empty() ? scan.length : image.image_end - calculate;
  // The steps routine's call on the inputs under `control_word`: the
  // exception it raises, or none.
  const auto run_steps = [&](const std::vector<std::uint8_t>& input_area,
                             std::uint16_t control_word) {
    std::vector<std::uint8_t> reference_area(block::kAreaStride * outputs_, kPattern);
    const host::ScopedControlWord settings(control_word);
    return host::call_export(reinterpret_cast<const void*>(steps.function()),
                             host::Signature::calculate,
                             reinterpret_cast<std::uintptr_t>(input_area.data()),
                             reinterpret_cast<std::uintptr_t>(reference_area.data()));
  };
  int trapped = 0;
  for (const std::uint16_t control_word : {kPascalHostControlWord, kEveryExceptionUnmasked}) {
    for (const auto& rows : row_sets) {
      for (const auto& row : rows) {
        std::vector<std::uint8_t> input_area(block::kAreaStride * inputs_);
        for (unsigned pin = 0; pin < inputs_; ++pin)
          host::write_slot(input_area.data(), pin, row[pin]);
        std::vector<std::uint8_t> output_area(block::kAreaStride * outputs_ + 6, kPattern);
        const std::uint16_t own_control_word = host::current_control_word();
        const host::CallRecord reference = run_steps(input_area, control_word);
        host::CallRecord record;
        {
          const host::ScopedControlWord host_settings(control_word);
          record = library_->calculate(input_area.data(), output_area.data());
        }
        EXPECT_EQ(host::current_control_word(), own_control_word);
        char word[8];
        std::snprintf(word, sizeof word, "%04X", control_word);
        const std::string what =
            GetParam().name + " " + hex_of(input_area.data(), input_area.size()) + " under " + word;
        ASSERT_EQ(record.fault, reference.fault) << what;
        if (reference.fault == host::Fault::none) continue;
        ++trapped;
        ASSERT_EQ(reference.fault, host::Fault::fpu_exception) << what;
        if (record.fpu_exception != reference.fpu_exception) {
          // Steps that do not depend on each other may run in another order
          // than the routine's, and the first to raise is then another one:
          // it must be one that the steps raise on these inputs.
          const std::uint16_t mask = x87::facts_of(record.fpu_exception).mask;
          const host::CallRecord alone =
              run_steps(input_area, static_cast<std::uint16_t>(control_word | (0x3F & ~mask)));
          EXPECT_EQ(alone.fpu_exception, record.fpu_exception)
              << what << ": raised " << x87::description_of(record.fpu_exception)
              << ", which the steps do not raise (they raise "
              << x87::description_of(reference.fpu_exception) << " first)";
        } else {
          EXPECT_EQ(record.fault_code, reference.fault_code) << what;
        }
#if defined(_WIN32)
        EXPECT_LT(record.fault_address - calculate, calculate_length)
            << what << ": raised outside Calculate";
        EXPECT_LT(record.resume_address - calculate, calculate_length)
            << what << ": trapped outside Calculate";
#else
        (void)calculate, (void)calculate_length;
        EXPECT_EQ(record.fault_code, static_cast<std::uint32_t>(SIGFPE)) << what;
#endif
        EXPECT_TRUE(std::all_of(output_area.begin(), output_area.end(),
                                [](std::uint8_t byte) { return byte == kPattern; }))
            << what << ": output became " << hex_of(output_area.data(), output_area.size());
      }
    }
  }
  if (!no_exception.empty()) GTEST_SKIP() << no_exception;
  EXPECT_GT(trapped, 0) << "no input raised an unmasked exception: the test proves nothing";
}

#if defined(_WIN32)
TEST(ExportTable, EveryExportIsTheSameByNameAndByOrdinal) {
  for (const auto& name : block_names()) {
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
