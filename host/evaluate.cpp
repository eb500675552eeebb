#include "evaluate.h"

#include <x86intrin.h>

#include <algorithm>
#include <cstring>

#if defined(__i386__)
#include <cpuid.h>
#include <emmintrin.h>
#endif

#include "fpu.h"

namespace host {

std::vector<ExtendedBytes> Evaluation::values() const {
  std::vector<ExtendedBytes> values;
  for (std::size_t pin = 0; pin < output.size() / block::kAreaStride; ++pin) {
    values.push_back(read_slot(output.data(), pin));
  }
  return values;
}

CallRecord evaluate_in_place(const void* calculate, const std::vector<ExtendedBytes>& row,
                             std::uint16_t control, EvaluationAreas& areas, std::uint8_t fill) {
  const std::size_t inputs = areas.input.size() / block::kAreaStride;
  for (std::size_t pin = 0; pin < inputs && pin < row.size(); ++pin) {
    write_slot(areas.input.data(), pin, row[pin]);
  }
  std::fill_n(areas.output.data(), areas.output.size(), fill);
  const ScopedControlWord setting(control);
  return call_export(calculate, Signature::calculate,
                     reinterpret_cast<std::uintptr_t>(areas.input.data()),
                     reinterpret_cast<std::uintptr_t>(areas.output.data()));
}

Evaluation evaluate(const void* calculate, const std::vector<ExtendedBytes>& row,
                    std::uint16_t control, EvaluationAreas& areas, std::uint8_t fill) {
  Evaluation evaluation;
  evaluation.record = evaluate_in_place(calculate, row, control, areas, fill);
  evaluation.output.assign(areas.output.data(), areas.output.data() + areas.output.size());
  return evaluation;
}

namespace {

// What the series routine works on: it is called with the block's own
// convention, this in place of the input area, so that every call of the
// series runs inside one fault-catching call.
struct SeriesRun {
  const Series* series;
  EvaluationAreas* areas;
  std::uint8_t* outputs;  // or null
  std::uint64_t made;
  bool differed, broke_convention;
};

std::uint16_t x87_status_word() {
  std::uint16_t word;
  asm volatile("fnstsw %0" : "=a"(word));
  return word;
}

// Areas of ten-byte slots copied, filled and compared a slot at a time, as
// eight bytes and two: sizes every compiler does in a move or two, where ten
// bytes become a string instruction (GCC for 32-bit x86 at -Os) or a call
// (AddressSanitizer) slower than the library's Calculate; and always
// inline, which the sanitize build would not do.
struct SlotBytes {
  std::uint64_t low;
  std::uint16_t high;
};

[[gnu::always_inline]] inline SlotBytes load_slot(const std::uint8_t* slot) {
  SlotBytes bytes;
  std::memcpy(&bytes.low, slot, 8);
  std::memcpy(&bytes.high, slot + 8, 2);
  return bytes;
}

[[gnu::always_inline]] inline void store_slot(std::uint8_t* slot, const SlotBytes& bytes) {
  std::memcpy(slot, &bytes.low, 8);
  std::memcpy(slot + 8, &bytes.high, 2);
}

[[gnu::always_inline]] inline void copy_slots(std::uint8_t* to, const std::uint8_t* from,
                                              std::size_t bytes) {
  for (std::size_t at = 0; at < bytes; at += block::kAreaStride) {
    store_slot(to + at, load_slot(from + at));
  }
}

#if defined(__i386__)
using CopySlots = void(std::uint8_t* to, const std::uint8_t* from, std::size_t bytes);

// On 32-bit x86 eight bytes are two moves of four, and Calculate's load of
// a ten-byte slot written in three stores waits for all of them to reach
// the cache: a series call takes three times as long. SSE2 moves eight at
// once, as on x86-64.
__attribute__((target("sse2"))) void copy_slots_sse2(std::uint8_t* to, const std::uint8_t* from,
                                                     std::size_t bytes) {
  for (std::size_t at = 0; at < bytes; at += block::kAreaStride) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(to + at),
                     _mm_loadl_epi64(reinterpret_cast<const __m128i*>(from + at)));
    std::memcpy(to + at + 8, from + at + 8, 2);
  }
}

void copy_slots_plain(std::uint8_t* to, const std::uint8_t* from, std::size_t bytes) {
  copy_slots(to, from, bytes);
}

CopySlots* input_slot_copy() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  const bool sse2 = __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (edx & bit_SSE2) != 0;
  return sse2 ? copy_slots_sse2 : copy_slots_plain;
}
#endif

[[gnu::always_inline]] inline bool same_slots(const std::uint8_t* a, const std::uint8_t* b,
                                              std::size_t bytes) {
  for (std::size_t at = 0; at < bytes; at += block::kAreaStride) {
    const SlotBytes slot_a = load_slot(a + at), slot_b = load_slot(b + at);
    if (slot_a.low != slot_b.low || slot_a.high != slot_b.high) return false;
  }
  return true;
}

[[gnu::always_inline]] inline void fill_slots(std::uint8_t* area, const SlotBytes& fill,
                                              std::size_t bytes) {
  for (std::size_t at = 0; at < bytes; at += block::kAreaStride) store_slot(area + at, fill);
}

constexpr std::uint16_t kStackTop = 0x3800;
constexpr std::uint16_t kErrorSummary = 0x0080;

void BLOCK_CALL run_series(const std::uint8_t* run_address, std::uint8_t*) {
  auto& run = *reinterpret_cast<SeriesRun*>(const_cast<std::uint8_t*>(run_address));
  const Series& series = *run.series;
  auto* const calculate =
      reinterpret_cast<block::CalculateFn*>(const_cast<void*>(series.calculate));
  std::uint8_t* const input = run.areas->input.data();
  std::uint8_t* const output = run.areas->output.data();
  const std::size_t input_bytes = run.areas->input.size();
  const std::size_t output_bytes = run.areas->output.size();
  const std::size_t rows = input_bytes == 0 ? 1 : series.rows.size() / input_bytes;
#if defined(__i386__)
  CopySlots* const copy_inputs = input_slot_copy();
#else
  constexpr auto copy_inputs = copy_slots;
#endif
  const SlotBytes fill{0x0101010101010101ull * series.fill,
                       static_cast<std::uint16_t>(0x0101u * series.fill)};
  const std::uint16_t caller_control = current_control_word();
  const std::uint16_t top = x87_status_word() & kStackTop;
  std::size_t row = 0, control = 0, made_in_round = 0;
  const std::size_t round = rows * series.controls.size();
  std::uint16_t expected_control = series.controls[0];
  load_control_word(expected_control);
  // Counted here and stored before each call: a fault ends the series in
  // the call, and run.made must say which.
  std::uint64_t made = 0;
  while (made < series.calls) {
    copy_inputs(input, series.rows.data() + row * input_bytes, input_bytes);
    fill_slots(output, fill, output_bytes);
    run.made = ++made;
    calculate(input, output);
    const std::uint16_t status = x87_status_word();
    if (current_control_word() != expected_control || (status & kStackTop) != top ||
        (status & kErrorSummary) != 0) {
      run.broke_convention = true;
      break;
    }
    const std::size_t at = made_in_round * output_bytes;
    if (series.expected != nullptr) {
      if (!same_slots(output, series.expected->data() + at, output_bytes)) {
        run.differed = true;
        break;
      }
    } else if (made <= round) {
      copy_slots(run.outputs + at, output, output_bytes);
    }
    if (++made_in_round == round) made_in_round = 0;
    if (++row == rows) {
      row = 0;
      if (++control == series.controls.size()) control = 0;
      expected_control = series.controls[control];
      load_control_word(expected_control);
    }
  }
  load_control_word(caller_control);
}

using Clock = std::chrono::steady_clock;

// How many counts of the processor's time-stamp counter make a
// millisecond, measured against the clock once per thread: 0 until it is,
// and for good where the counter runs too slow or too fast to be one.
struct CounterRate {
  std::uint64_t per_millisecond = 0;
  bool measuring = false, unusable = false;
  Clock::time_point first_time;
  std::uint64_t first_count = 0;

  void measure(Clock::time_point now, std::uint64_t count) {
    if (unusable || per_millisecond != 0) return;
    if (!measuring) {
      measuring = true;
      first_time = now;
      first_count = count;
      return;
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(now - first_time);
    if (elapsed < std::chrono::milliseconds(10)) return;
    const std::uint64_t counted = count - first_count;
    const std::uint64_t rate =
        count < first_count ? 0 : counted / static_cast<std::uint64_t>(elapsed.count()) * 1000;
    if (rate < 1'000 || rate > 10'000'000) {
      unusable = true;
    } else {
      per_millisecond = rate;
    }
  }
};
thread_local CounterRate counter_rate;

// Whether a run's time has come, asked after each row: the clock is read
// only once the counter says a millisecond may have gone by since it was
// last read, or the time may have come. Reading the counter costs a few
// cycles; reading the clock is a trip into the system under Wine.
class Deadline {
 public:
  Deadline(Clock::time_point until, CounterRate& rate) : until_(until), rate_(rate) {}
  bool passed() {
    const std::uint64_t count = __rdtsc();
    // Unsigned: a counter that went back (another processor's) reads the clock.
    if (count - read_count_ < quiet_counts_) return false;
    const Clock::time_point now = Clock::now();
    if (now >= until_) return true;
    rate_.measure(now, count);
    read_count_ = count;
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(until_ - now).count();
    quiet_counts_ = std::min(rate_.per_millisecond,
                             rate_.per_millisecond / 1000 * static_cast<std::uint64_t>(left));
    return false;
  }

 private:
  Clock::time_point until_;
  CounterRate& rate_;
  std::uint64_t read_count_ = 0, quiet_counts_ = 0;
};

struct BatchRun {
  const BatchRows* batch;
  EvaluationAreas* areas;
  CounterRate* rate;
  std::size_t made;
};

void BLOCK_CALL run_batch(const std::uint8_t* run_address, std::uint8_t*) {
  auto& run = *reinterpret_cast<BatchRun*>(const_cast<std::uint8_t*>(run_address));
  const BatchRows& batch = *run.batch;
  std::uint8_t* const input = run.areas->input.data();
  std::uint8_t* const output = run.areas->output.data();
  const std::size_t input_bytes = run.areas->input.size();
  const std::size_t output_bytes = run.areas->output.size();
  const std::size_t row_bytes = 2 + input_bytes;
  const std::uint16_t caller_control = current_control_word();
  Deadline deadline(batch.until, *run.rate);
  for (run.made = 0; run.made < batch.count;) {
    const std::uint8_t* const row = batch.rows + run.made * row_bytes;
    if (input_bytes != 0) std::memcpy(input, row + 2, input_bytes);
    if (output_bytes != 0) std::memset(output, 0, output_bytes);
    const auto control = static_cast<std::uint16_t>(row[0] | row[1] << 8);
    // As a call of its own finds it: an empty stack, nothing flagged.
    asm volatile("fninit\n\tfldcw %0" : : "m"(control));
    const std::size_t made = run.made++;  // before the call: a fault ends the run in it
    call_inside_guard(batch.calculate, input, output);
    if (output_bytes != 0) std::memcpy(batch.outputs + made * output_bytes, output, output_bytes);
    if (deadline.passed()) break;
  }
  asm volatile("fninit\n\tfldcw %0" : : "m"(caller_control));
}

}  // namespace

SeriesOutcome evaluate_series(const Series& series, EvaluationAreas& areas) {
  SeriesOutcome outcome;
  const std::size_t rows = areas.input.size() == 0 ? 1 : series.rows.size() / areas.input.size();
  const std::size_t round = rows * series.controls.size();
  if (series.expected == nullptr) {
    outcome.outputs.resize(std::min<std::uint64_t>(series.calls, round) * areas.output.size());
  }
  SeriesRun run{&series, &areas, outcome.outputs.data(), 0, false, false};
  if (round == 0 || series.calls == 0) return outcome;
  outcome.record = call_export(reinterpret_cast<const void*>(&run_series), Signature::calculate,
                               reinterpret_cast<std::uintptr_t>(&run), 0);
  outcome.made = run.made;
  outcome.differed = run.differed;
  outcome.broke_convention = run.broke_convention;
  const std::size_t last = static_cast<std::size_t>((run.made == 0 ? 0 : run.made - 1) % round);
  outcome.last_row = last % rows;
  outcome.last_control = last / rows;
  return outcome;
}

BatchOutcome evaluate_batch(const BatchRows& batch, EvaluationAreas& areas) {
  BatchOutcome outcome;
  if (batch.count == 0) return outcome;
  BatchRun run{&batch, &areas, &counter_rate, 0};
  outcome.record = call_export(reinterpret_cast<const void*>(&run_batch), Signature::calculate,
                               reinterpret_cast<std::uintptr_t>(&run), 0);
  outcome.made = run.made;
  return outcome;
}

}  // namespace host
