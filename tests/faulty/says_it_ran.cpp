// A sound block but for a constructor that writes "says_it_ran loaded" to
// standard error: where a report shows that line, this library's code ran.
// Natively only, for a check whose file is swapped for this one meanwhile.
#include "faulty_block.h"

extern "C" long write(int, const void*, unsigned long);

[[gnu::constructor]] static void say_it_ran() {
  constexpr char kLine[] = "says_it_ran loaded\n";
  write(2, kLine, sizeof kLine - 1);
}
