// Runs a command on which clone and unshare refuse the namespaces named, as
// a kernel or a container that does not allow them does, so that the tests
// see blockhost start its workers without them.
//
//   without_namespaces user|user,pid COMMAND...
#include <sched.h>
#include <seccomp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  const std::string which = argc > 2 ? argv[1] : "";
  if (which != "user" && which != "user,pid") {
    std::fputs("usage: without_namespaces user|user,pid COMMAND...\n", stderr);
    return 2;
  }
  const scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
  int error = filter == nullptr ? -ENOMEM : 0;
  for (const scmp_datum_t flag : {scmp_datum_t{CLONE_NEWUSER}, scmp_datum_t{CLONE_NEWPID}}) {
    if (flag == CLONE_NEWPID && which == "user") continue;
    const scmp_arg_cmp has_flag{0, SCMP_CMP_MASKED_EQ, flag, flag};
    for (const int call : {SCMP_SYS(clone), SCMP_SYS(unshare)}) {
      if (error == 0)
        error = seccomp_rule_add_array(filter, SCMP_ACT_ERRNO(EPERM), call, 1, &has_flag);
    }
  }
  // clone3's flags are out of a filter's reach: refused, so that the C
  // library uses clone.
  if (error == 0) error = seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0);
  if (error == 0) error = seccomp_load(filter);
  if (error != 0) {
    std::fprintf(stderr, "without_namespaces: no filter: %s\n", std::strerror(-error));
    return 1;
  }
  execvp(argv[2], argv + 2);
  std::fprintf(stderr, "without_namespaces: %s: %s\n", argv[2], std::strerror(errno));
  return 127;
}
