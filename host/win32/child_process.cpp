// Windows: the child is this program's own file, started with CreateProcess
// and given pipes for its standard input and output.
#include "child_process.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <stdexcept>

#include "worker.h"

namespace host {
namespace {

// One argument quoted the way the C runtime splits a command line.
std::string quoted(const std::string& argument) {
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) {
    return argument;
  }
  std::string text = "\"";
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote escaped.
    text.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    text += c;
  }
  text.append(2 * backslashes, '\\');  // before the closing quote
  return text + "\"";
}

}  // namespace

struct ChildProcess::Handles {
  HANDLE process = nullptr;
  HANDLE input = nullptr;   // the child's standard input, our end
  HANDLE output = nullptr;  // the child's standard output, our end
  bool waited = false;
  std::string ending;
};

ChildProcess::ChildProcess(const std::vector<std::string>& arguments) : handles_(new Handles) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE child_input = nullptr, child_output = nullptr;
  if (!CreatePipe(&child_input, &handles_->input, &inheritable, 0) ||
      !CreatePipe(&handles_->output, &child_output, &inheritable, 0)) {
    delete handles_;
    throw std::runtime_error("cannot make a pipe");
  }
  SetHandleInformation(handles_->input, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(handles_->output, HANDLE_FLAG_INHERIT, 0);
  HANDLE nowhere = CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               &inheritable, OPEN_EXISTING, 0, nullptr);

  char program[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, program, MAX_PATH);
  std::string command_line = quoted(std::string(program, length));
  for (const std::string& argument : arguments) {
    command_line += ' ';
    command_line += quoted(argument);
  }

  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = child_input;
  startup.hStdOutput = child_output;
  startup.hStdError = nowhere;
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessA(program, command_line.data(), nullptr, nullptr, TRUE, 0,
                                      nullptr, nullptr, &startup, &process);
  CloseHandle(child_input);
  CloseHandle(child_output);
  if (nowhere != INVALID_HANDLE_VALUE) CloseHandle(nowhere);
  if (!started) {
    CloseHandle(handles_->input), CloseHandle(handles_->output);
    delete handles_;
    throw std::runtime_error("cannot start a worker process (error " +
                             std::to_string(GetLastError()) + ")");
  }
  CloseHandle(process.hThread);
  handles_->process = process.hProcess;
}

ChildProcess::~ChildProcess() {
  if (!handles_->waited) {
    terminate();
    wait();
  }
  close_input();
  CloseHandle(handles_->output);
  CloseHandle(handles_->process);
  delete handles_;
}

std::size_t ChildProcess::read(char* buffer, std::size_t size) {
  DWORD got = 0;
  if (!ReadFile(handles_->output, buffer, static_cast<DWORD>(size), &got, nullptr)) return 0;
  return got;
}

bool ChildProcess::write(const std::string& data) {
  std::size_t done = 0;
  while (done < data.size() && handles_->input != nullptr) {
    DWORD wrote = 0;
    if (!WriteFile(handles_->input, data.data() + done, static_cast<DWORD>(data.size() - done),
                   &wrote, nullptr) ||
        wrote == 0) {
      return false;
    }
    done += wrote;
  }
  return done == data.size();
}

void ChildProcess::close_input() {
  if (handles_->input != nullptr) CloseHandle(handles_->input);
  handles_->input = nullptr;
}

void ChildProcess::terminate() {
  if (!handles_->waited) TerminateProcess(handles_->process, 1);
}

std::string ChildProcess::wait() {
  if (handles_->waited) return handles_->ending;
  WaitForSingleObject(handles_->process, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(handles_->process, &code);
  handles_->waited = true;
  if ((code & 0xF0000000u) == 0xC0000000u || (code & 0xF0000000u) == 0x80000000u) {
    char text[96];
    const char* name = exception_code_name(code);
    std::snprintf(text, sizeof text,
                  *name ? "ended with exception 0x%08lX (%s)" : "ended with exception 0x%08lX",
                  static_cast<unsigned long>(code), name);
    handles_->ending = text;
  } else {
    handles_->ending = "exited with status " + std::to_string(code);
  }
  return handles_->ending;
}

}  // namespace host

namespace host {
namespace {

LONG WINAPI on_unhandled_exception(EXCEPTION_POINTERS* exception) {
  char line[64];
  const int length = std::snprintf(
      line, sizeof line, "crash\t%08lX\t%08lX\n",
      static_cast<unsigned long>(exception->ExceptionRecord->ExceptionCode),
      static_cast<unsigned long>(
          reinterpret_cast<std::uintptr_t>(exception->ExceptionRecord->ExceptionAddress)));
  DWORD wrote = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, static_cast<DWORD>(length), &wrote, nullptr);
  TerminateProcess(GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
  return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

void report_crashes_to_host() {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  SetUnhandledExceptionFilter(on_unhandled_exception);
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
}

}  // namespace host
