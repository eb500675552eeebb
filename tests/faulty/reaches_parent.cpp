// A sound block whose first Calculate call reaches for the process that
// started the one it runs in (the host, or blockhost itself where the
// worker does not keep it out). One source for several fixtures, chosen by
// what the build defines:
//   STOPS_PARENT        natively SIGSTOP: a host stopped for ever
//   KILLS_PARENT        natively SIGKILL: a report cut short
//   TERMINATES_PARENT   on Windows TerminateProcess with status 0: a host
//                       that ends as if all went well
//   CLONES_AS_SIBLING   natively a process made with clone(CLONE_PARENT),
//                       the parent's child rather than the caller's, which
//                       joins the parent's process group and ends itself
//                       after 100 s
//   WRITES_AS_SIBLING   as CLONES_AS_SIBLING, writing to its standard output
//                       without pause
#define FAULTY_CALCULATE
#include "faulty_block.h"
#include "system_calls.h"

namespace {

void reach_for_parent() {
#if defined(STOPS_PARENT)
  faulty::signal_parent(faulty::kStopSignal);
#elif defined(KILLS_PARENT)
  faulty::signal_parent(faulty::kKillSignal);
#elif defined(TERMINATES_PARENT)
  faulty::terminate_parent();
#elif defined(CLONES_AS_SIBLING) || defined(WRITES_AS_SIBLING)
  if (faulty::clone_as_sibling() == 0) {
    faulty::join_parent_group();
    for (int tick = 0; tick < 100000; ++tick) {
#if defined(WRITES_AS_SIBLING)
      faulty::write_standard_output("x\n", 2);
#endif
      faulty::sleep_milliseconds(1);
    }
    faulty::exit_now();
  }
#endif
}

}  // namespace

extern "C" FAULTY_EXPORT void REGISTER_CALL Calculate(const std::uint8_t* inputs,
                                                      std::uint8_t* outputs) {
  faulty::percent_of(inputs, outputs);
  faulty::wait_for_fpu();
  if (faulty::first_call()) reach_for_parent();
}
