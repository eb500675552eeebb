// confinement: what keeps the worker that runs the checks from blockhost on
// this system, and what the system does not give. It is no verdict on the
// library, which has not been loaded when it runs.
#include "checks.h"
#include "confinement.h"

namespace check {

CheckResult Checker::check_confinement() {
  const Confinement confinement = worker_confinement();
  if (confinement.held.empty() && confinement.missing.empty()) {
    return fail("the worker was started without being confined");
  }
  if (confinement.missing.empty()) return pass(confinement.held);
  return pass(confinement.held.empty() ? confinement.missing
                                       : confinement.held + "; " + confinement.missing);
}

}  // namespace check
