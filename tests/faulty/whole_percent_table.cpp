// A percentage block that looks whole percentages up in a table, one entry
// of which is mistyped (37 as 73): wrong for E1 = 37 alone, an input a block
// meets every day.
#define FAULTY_CALCULATE
#include "faulty_block.h"

namespace {
constexpr long double kWholePercentages[101] = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,  17, 18, 19, 20,
    21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 73,  38, 39, 40, 41,
    42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58,  59, 60, 61, 62,
    63, 64, 65, 66, 67, 68, 69, 70, 71, 72, 73, 74, 75, 76, 77, 78, 79,  80, 81, 82, 83,
    84, 85, 86, 87, 88, 89, 90, 91, 92, 93, 94, 95, 96, 97, 98, 99, 100,
};
}  // namespace

extern "C" FAULTY_EXPORT void REGISTER_CALL Calculate(const std::uint8_t* inputs,
                                                      std::uint8_t* outputs) {
  long double percentage = faulty::load(inputs + 10);
  // Quiet comparisons: a NaN raises nothing the steps do not. Zeros keep
  // their sign.
  if (__builtin_isgreater(percentage, 0.0L) && __builtin_islessequal(percentage, 100.0L)) {
    const int whole = static_cast<int>(percentage);
    if (whole == percentage) percentage = kWholePercentages[whole];
  }
  const long double q = percentage / 100;
  faulty::store(outputs, faulty::load(inputs) * q);
  faulty::wait_for_fpu();
}
