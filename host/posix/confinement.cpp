// Linux: what the worker does to itself before it loads a library. A
// seccomp filter (libseccomp) kills the worker at a system call that could
// reach blockhost: a signal to any process but the worker, tracing, writing
// another process's memory, a clone that makes blockhost the parent of what
// it starts, input pushed into a terminal. And the worker gives up every
// capability, so that a worker running as root cannot open blockhost's
// memory through /proc either (blockhost is not dumpable).
#include "confinement.h"

#include <linux/capability.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace host {
namespace {

Confinement account;

// LeakSanitizer stops the worker's threads with ptrace as the worker ends;
// in the sanitize build the filter leaves ptrace to the namespaces.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define WORKER_MAY_TRACE 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define WORKER_MAY_TRACE 1
#endif

bool drop_capabilities() {
  for (int capability = 0; prctl(PR_CAPBSET_READ, capability) >= 0; ++capability) {
    prctl(PR_CAPBSET_DROP, capability);  // refused without CAP_SETPCAP, which then holds none
  }
  prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3]{};
  return syscall(SYS_capset, &header, none) == 0;
}

// Empty once the filter is in force; otherwise why it is not.
std::string load_filter() {
  const scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
  if (filter == nullptr) return "libseccomp cannot make a filter";
  const auto self = static_cast<scmp_datum_t>(getpid());
  const scmp_arg_cmp another_process{0, SCMP_CMP_NE, self, 0};
  const scmp_arg_cmp parent_flag{0, SCMP_CMP_MASKED_EQ, CLONE_PARENT, CLONE_PARENT};
  const scmp_arg_cmp terminal_input{1, SCMP_CMP_EQ, TIOCSTI, 0};
  const struct {
    int call;
    const scmp_arg_cmp* when;  // null: always
  } refused[] = {
    {SCMP_SYS(kill), &another_process},
    {SCMP_SYS(tgkill), &another_process},
    {SCMP_SYS(rt_sigqueueinfo), &another_process},
    {SCMP_SYS(rt_tgsigqueueinfo), &another_process},
    {SCMP_SYS(tkill), nullptr},  // a thread of any process
    {SCMP_SYS(pidfd_send_signal), nullptr},
    {SCMP_SYS(pidfd_getfd), nullptr},
    {SCMP_SYS(process_vm_writev), nullptr},
#if !defined(WORKER_MAY_TRACE)
    {SCMP_SYS(ptrace), nullptr},
#endif
    {SCMP_SYS(clone), &parent_flag},
    {SCMP_SYS(ioctl), &terminal_input},
  };
  int error = 0;
  for (const auto& rule : refused) {
    if (error == 0) {
      error = seccomp_rule_add_array(filter, SCMP_ACT_KILL_PROCESS, rule.call,
                                     rule.when != nullptr ? 1 : 0, rule.when);
    }
  }
  // clone3 takes its flags in memory, where no filter can read them: the C
  // library then falls back to clone.
  if (error == 0) error = seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0);
  if (error == 0) error = seccomp_load(filter);
  seccomp_release(filter);
  return error == 0 ? ""
                    : std::string("the kernel refused a seccomp filter: ") + std::strerror(-error);
}

// Whether this process has a number in a PID namespace below the one /proc
// numbers processes in: its "NSpid:" line names more than one.
bool in_pid_namespace_below_proc() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return false;
  char line[256];
  int numbers = 0;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::strncmp(line, "NSpid:", 6) != 0) continue;
    for (char* word = std::strtok(line + 6, " \t\n"); word != nullptr;
         word = std::strtok(nullptr, " \t\n")) {
      ++numbers;
    }
  }
  std::fclose(status);
  return numbers > 1;
}

std::string joined(const std::string& first, const std::string& second) {
  return first.empty() || second.empty() ? first + second : first + ", " + second;
}

}  // namespace

void confine_worker(const std::string& from_host) {
  // What the host said it set up: the namespaces, or why there are none.
  const std::size_t split = from_host.find('\n');
  std::string held = from_host.substr(0, split);
  account.missing = split == std::string::npos ? "" : from_host.substr(split + 1);
  const std::string refused = load_filter();
  if (refused.empty()) {
    held = joined(held, "a seccomp filter");
  } else {
    account.missing = joined(account.missing, refused);
  }
  if (drop_capabilities()) held = joined(held, "no capabilities");
  const bool own_pid_namespace = in_pid_namespace_below_proc();
  if (refused.empty()) {
    held += own_pid_namespace
                ? ": it cannot signal, stop or trace blockhost, and what it starts ends with it"
                : ": it cannot signal, stop or trace blockhost";
  }
  account.held = held;
}

Confinement worker_confinement() { return account; }

}  // namespace host
