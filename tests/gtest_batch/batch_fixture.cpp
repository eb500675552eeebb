// Cases for the tests of gtest_batch_tests (CMakeLists.txt here): each
// prints how many cases its process has run, itself included, so that the
// checks see which ran together in one process and which ran alone.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace {

void count_this_case() {
  static int cases_run = 0;
  std::printf("cases run by this process: %d\n", ++cases_run);
  std::fflush(stdout);
}

}  // namespace

TEST(Reports, Fails) {
  count_this_case();
  EXPECT_EQ(2 + 2, 5) << "the failure this case reports";  // the failing line
}

TEST(Reports, Skips) {
  count_this_case();
  GTEST_SKIP() << "skipped as meant";
}

TEST(Reports, Passes) { count_this_case(); }

TEST(Crash, RunsBeforeTheCrash) { count_this_case(); }

TEST(Crash, Aborts) {
  count_this_case();
  std::abort();
}

TEST(Crash, PassesAfterTheCrash) { count_this_case(); }

TEST(Crash, FailsAfterTheCrash) {
  count_this_case();
  FAIL() << "the failure of a case after the crash";
}
