// The few calls into the system that the fixtures which print, sleep,
// start threads or processes make: kernel32 on Windows, the C library
// natively. Declared here, since a fixture is built without the runtime's
// headers.
#pragma once

#include <cstdint>

#if defined(_WIN32)
extern "C" {
__declspec(dllimport) void* __stdcall GetStdHandle(unsigned long);
__declspec(dllimport) int __stdcall WriteFile(void*, const void*, unsigned long, unsigned long*,
                                              void*);
__declspec(dllimport) int __stdcall CloseHandle(void*);
__declspec(dllimport) void __stdcall Sleep(unsigned long);
__declspec(dllimport) void __stdcall ExitProcess(unsigned);
__declspec(dllimport) void* __stdcall CreateThread(void*, unsigned long,
                                                   unsigned long(__stdcall*)(void*), void*,
                                                   unsigned long, unsigned long*);
__declspec(dllimport) int __stdcall CreateProcessA(const char*, char*, void*, void*, int,
                                                   unsigned long, void*, const char*, void*, void*);
__declspec(dllimport) void* __stdcall OpenProcess(unsigned long, int, unsigned long);
__declspec(dllimport) int __stdcall TerminateProcess(void*, unsigned);
__declspec(dllimport) long __stdcall NtQueryInformationProcess(void*, int, void*, unsigned long,
                                                               unsigned long*);
}

namespace faulty {
constexpr unsigned long kStandardOutput = static_cast<unsigned long>(-11);
constexpr unsigned long kStandardError = static_cast<unsigned long>(-12);

inline void write_standard_output(const char* text, unsigned long size) {
  unsigned long wrote = 0;
  WriteFile(GetStdHandle(kStandardOutput), text, size, &wrote, nullptr);
}
inline void close_standard_streams() {
  CloseHandle(GetStdHandle(kStandardOutput));
  CloseHandle(GetStdHandle(kStandardError));
}
inline void sleep_milliseconds(unsigned long milliseconds) { Sleep(milliseconds); }
inline void exit_now() { ExitProcess(0); }
inline void start_thread(void (*body)(void*), void* argument) {
  struct Start {
    static unsigned long __stdcall run(void* start) {
      auto* self = static_cast<Start*>(start);
      self->body(self->argument);
      return 0;
    }
    void (*body)(void*);
    void* argument;
  };
  static Start start;  // one thread at most in a fixture
  start = {body, argument};
  CloseHandle(CreateThread(nullptr, 0, &Start::run, &start, 0, nullptr));
}
// A program left running by a command shell that has ended, so that it is
// no child of this process's; it ends itself after 100 s.
inline void start_orphan_process() {
  unsigned long startup[17] = {sizeof startup};  // STARTUPINFOA, its size first
  void* started[4] = {};                         // PROCESS_INFORMATION
  // Writable, as CreateProcessA asks; static, so that no copy onto the
  // stack needs a memcpy the library does not link.
  static char command[] = "cmd.exe /c start /b ping -n 100 127.0.0.1";
  if (CreateProcessA(nullptr, command, nullptr, nullptr, 1, 0, nullptr, nullptr, startup,
                     started)) {
    CloseHandle(started[0]), CloseHandle(started[1]);
  }
}
// Ends the process that started this one, with status 0, where the system
// lets it be opened for that.
inline void terminate_parent() {
  // PROCESS_BASIC_INFORMATION: the parent's ID is its last field.
  unsigned long basic[6] = {};
  void* const self = reinterpret_cast<void*>(-1);  // GetCurrentProcess()
  if (NtQueryInformationProcess(self, 0, basic, sizeof basic, nullptr) != 0) return;
  void* parent = OpenProcess(1, 0, basic[5]);  // PROCESS_TERMINATE
  if (parent != nullptr) TerminateProcess(parent, 0), CloseHandle(parent);
}
}  // namespace faulty
#else
extern "C" {
long write(int, const void*, unsigned long);
int close(int);
int usleep(unsigned);
void _exit(int);
int fork();
int pause();
int setsid();
int waitpid(int, int*, int);
int pthread_create(unsigned long*, const void*, void* (*)(void*), void*);
int kill(int, int);
int getppid();
int getpgid(int);
int setpgid(int, int);
long syscall(long, ...);
}

namespace faulty {
inline void write_standard_output(const char* text, unsigned long size) { write(1, text, size); }
inline void close_standard_streams() { close(1), close(2); }
inline void sleep_milliseconds(unsigned long milliseconds) {
  usleep(static_cast<unsigned>(milliseconds * 1000));
}
inline void exit_now() { _exit(0); }
inline void start_thread(void (*body)(void*), void* argument) {
  struct Start {
    static void* run(void* start) {
      auto* self = static_cast<Start*>(start);
      self->body(self->argument);
      return nullptr;
    }
    void (*body)(void*);
    void* argument;
  };
  static Start start;  // one thread at most in a fixture
  start = {body, argument};
  unsigned long thread;
  pthread_create(&thread, nullptr, &Start::run, &start);
}
// A child process that keeps everything it inherited open and never ends;
// `escaping` puts it in a session of its own, out of its parent's group.
inline void start_process(bool escaping = false) {
  if (fork() == 0) {
    if (escaping) setsid();
    while (true) pause();
  }
}
// A daemon in a session of its own, left by a process that has ended, so
// that it is no child of this process's; it holds every pipe it inherited
// and ends itself after 100 s.
inline void start_orphan_process() {
  const int middle = fork();
  if (middle == 0) {
    setsid();
    if (fork() == 0) {
      for (int second = 0; second < 100; ++second) sleep_milliseconds(1000);
    }
    _exit(0);
  }
  int status;
  waitpid(middle, &status, 0);
}
constexpr int kKillSignal = 9;
constexpr int kStopSignal = 19;
inline void signal_parent(int signal) { kill(getppid(), signal); }
// clone(CLONE_PARENT | SIGCHLD): 0 in the new process, whose parent is this
// one's parent; it shares nothing but what a fork shares.
inline long clone_as_sibling() {
  constexpr long kClone = 56;  // x86-64
  constexpr long kCloneParent = 0x8000, kChildSignal = 17;
  return syscall(kClone, kCloneParent | kChildSignal, 0L, 0L, 0L, 0L);
}
// Into the process group of this process's parent, away from the group
// that is ended with the one it was started from.
inline void join_parent_group() { setpgid(0, getpgid(getppid())); }
}  // namespace faulty
#endif
