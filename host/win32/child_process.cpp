// Windows: the child is this program's own file, started suspended in a job
// object that allows it no other process, with a token of low integrity
// (which may not open this process to end, suspend or write to it), the
// channel's pipe handles named on its command line.
#include "child_process.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <stdexcept>

#include "native_path.h"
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

HANDLE open_nul(DWORD access, SECURITY_ATTRIBUTES* inheritable) {
  return CreateFileA("NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, inheritable, OPEN_EXISTING,
                     0, nullptr);
}

std::size_t read_from(HANDLE handle, char* buffer, std::size_t size) {
  DWORD got = 0;
  if (!ReadFile(handle, buffer, static_cast<DWORD>(size), &got, nullptr)) return 0;
  return got;
}

bool write_to(HANDLE handle, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size() && handle != nullptr) {
    DWORD wrote = 0;
    if (!WriteFile(handle, data.data() + done, static_cast<DWORD>(data.size() - done), &wrote,
                   nullptr) ||
        wrote == 0) {
      return false;
    }
    done += wrote;
  }
  return done == data.size();
}

// A job that ends every process in it when it is closed, and holds one at
// most: the worker starts none.
HANDLE make_job() {
  HANDLE job = CreateJobObjectA(nullptr, nullptr);
  if (job == nullptr) return nullptr;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags =
      JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_ACTIVE_PROCESS;
  limits.BasicLimitInformation.ActiveProcessLimit = 1;
  SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  return job;
}

// This process's token at low integrity, for the worker: a process of low
// integrity may not open one of higher integrity for anything that writes,
// ending and suspending it included. Null, with the error, where the system
// gives none.
HANDLE low_integrity_token(DWORD& error) {
  HANDLE own = nullptr, token = nullptr;
  SID_IDENTIFIER_AUTHORITY mandatory = SECURITY_MANDATORY_LABEL_AUTHORITY;
  PSID low = nullptr;
  bool made =
      OpenProcessToken(GetCurrentProcess(),
                       TOKEN_DUPLICATE | TOKEN_QUERY | TOKEN_ADJUST_DEFAULT | TOKEN_ASSIGN_PRIMARY,
                       &own) &&
      DuplicateTokenEx(own, 0, nullptr, SecurityImpersonation, TokenPrimary, &token) &&
      AllocateAndInitializeSid(&mandatory, 1, SECURITY_MANDATORY_LOW_RID, 0, 0, 0, 0, 0, 0, 0,
                               &low);
  if (made) {
    TOKEN_MANDATORY_LABEL label{{low, SE_GROUP_INTEGRITY}};
    made =
        SetTokenInformation(token, TokenIntegrityLevel, &label, sizeof label + GetLengthSid(low));
  }
  error = made ? 0 : GetLastError();
  if (low != nullptr) FreeSid(low);
  if (own != nullptr) CloseHandle(own);
  if (!made && token != nullptr) CloseHandle(token), token = nullptr;
  return token;
}

}  // namespace

struct ChildProcess::Handles {
  HANDLE process = nullptr;
  HANDLE job = nullptr;      // null where the system gives none
  HANDLE input = nullptr;    // the channel to the child, our end
  HANDLE channel = nullptr;  // the channel from the child, our end
  HANDLE output = nullptr;   // the child's standard output and error, our end
  bool waited = false;
  std::string ending;
};

ChildProcess::ChildProcess(const std::vector<std::string>& arguments) : handles_(new Handles) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE channel_in = nullptr, channel_out = nullptr, captured = nullptr;
  if (!CreatePipe(&channel_in, &handles_->input, &inheritable, 0) ||
      !CreatePipe(&handles_->channel, &channel_out, &inheritable, 0) ||
      !CreatePipe(&handles_->output, &captured, &inheritable, 0)) {
    delete handles_;
    throw std::runtime_error("cannot make a pipe");
  }
  for (HANDLE ours : {handles_->input, handles_->channel, handles_->output}) {
    SetHandleInformation(ours, HANDLE_FLAG_INHERIT, 0);
  }
  HANDLE nothing = open_nul(GENERIC_READ, &inheritable);

  // Made before the command line, which says whether it is in force (the
  // worker finds its job for itself).
  HANDLE job = make_job();
  DWORD token_error = 0;
  HANDLE token = low_integrity_token(token_error);
  const std::string note =
      token != nullptr ? "a low-integrity token\n"
                       : "\nno low-integrity token (error " + std::to_string(token_error) + ")";

  // In wide characters, so that the worker's path and the library's are
  // whatever Windows can name.
  wchar_t program[32768];
  const DWORD length = GetModuleFileNameW(nullptr, program, std::size(program));
  std::string command_line = quoted(utf8_text(std::wstring(program, length))) + " --worker " +
                             std::to_string(reinterpret_cast<std::uintptr_t>(channel_in)) + " " +
                             std::to_string(reinterpret_cast<std::uintptr_t>(channel_out)) + " " +
                             quoted(note);
  for (const std::string& argument : arguments) {
    command_line += ' ';
    command_line += quoted(argument);
  }

  std::wstring wide_command_line = wide_text(command_line);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nothing;
  startup.hStdOutput = captured;
  startup.hStdError = captured;
  PROCESS_INFORMATION process{};
  // Suspended until it is in the job, so that nothing it starts escapes.
  const BOOL started =
      token != nullptr
          ? CreateProcessAsUserW(token, program, wide_command_line.data(), nullptr, nullptr, TRUE,
                                 CREATE_SUSPENDED, nullptr, nullptr, &startup, &process)
          : CreateProcessW(program, wide_command_line.data(), nullptr, nullptr, TRUE,
                           CREATE_SUSPENDED, nullptr, nullptr, &startup, &process);
  if (token != nullptr) CloseHandle(token);
  for (HANDLE theirs : {channel_in, channel_out, captured, nothing}) {
    if (theirs != nullptr && theirs != INVALID_HANDLE_VALUE) CloseHandle(theirs);
  }
  if (!started) {
    const DWORD error = GetLastError();
    CloseHandle(handles_->input), CloseHandle(handles_->channel), CloseHandle(handles_->output);
    if (job != nullptr) CloseHandle(job);
    delete handles_;
    throw std::runtime_error("cannot start a worker process (error " + std::to_string(error) + ")");
  }
  handles_->job = job;
  if (handles_->job != nullptr && !AssignProcessToJobObject(handles_->job, process.hProcess)) {
    CloseHandle(handles_->job);
    handles_->job = nullptr;
  }
  ResumeThread(process.hThread);
  CloseHandle(process.hThread);
  handles_->process = process.hProcess;
}

ChildProcess::~ChildProcess() {
  terminate();
  wait();
  close_input();
  CloseHandle(handles_->channel);
  CloseHandle(handles_->output);
  CloseHandle(handles_->process);
  if (handles_->job != nullptr) CloseHandle(handles_->job);
  delete handles_;
}

std::size_t ChildProcess::read(char* buffer, std::size_t size) {
  return read_from(handles_->channel, buffer, size);
}

std::size_t ChildProcess::read_output(char* buffer, std::size_t size) {
  return read_from(handles_->output, buffer, size);
}

bool ChildProcess::write(const std::string& data) { return write_to(handles_->input, data); }

void ChildProcess::close_input() {
  if (handles_->input != nullptr) CloseHandle(handles_->input);
  handles_->input = nullptr;
}

bool ChildProcess::ended() {
  return handles_->waited || WaitForSingleObject(handles_->process, 0) == WAIT_OBJECT_0;
}

void ChildProcess::terminate() {
  if (handles_->waited) return;
  if (handles_->job != nullptr) TerminateJobObject(handles_->job, 1);
  TerminateProcess(handles_->process, 1);
}

// Nothing the worker starts leaves its job, which is ended with it.
unsigned ChildProcess::outlived() const { return 0; }

std::string ChildProcess::wait() {
  if (handles_->waited) return handles_->ending;
  WaitForSingleObject(handles_->process, INFINITE);
  // What the child started ends with it, whichever way it ended.
  if (handles_->job != nullptr) TerminateJobObject(handles_->job, 1);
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

bool WorkerChannel::open(std::vector<std::string>& arguments) {
  if (arguments.size() < 2) return false;
  HANDLE ends[2];
  for (int i = 0; i < 2; ++i) {
    char* end = nullptr;
    ends[i] = reinterpret_cast<HANDLE>(std::strtoull(arguments[i].c_str(), &end, 10));
    DWORD flags = 0;
    if (*end != '\0' || !GetHandleInformation(ends[i], &flags)) return false;
    // Not passed on to a program the library runs.
    SetHandleInformation(ends[i], HANDLE_FLAG_INHERIT, 0);
  }
  in_ = reinterpret_cast<std::intptr_t>(ends[0]);
  out_ = reinterpret_cast<std::intptr_t>(ends[1]);
  confinement_ = arguments.size() > 2 ? arguments[2] : "";
  arguments.erase(arguments.begin(),
                  arguments.begin() + std::min<std::size_t>(3, arguments.size()));
  return true;
}

std::size_t WorkerChannel::read(char* buffer, std::size_t size) {
  return read_from(reinterpret_cast<HANDLE>(in_), buffer, size);
}

bool WorkerChannel::write(const std::string& data) {
  return write_to(reinterpret_cast<HANDLE>(out_), data);
}

}  // namespace host

namespace host {
namespace {

HANDLE crash_channel = nullptr;

LONG WINAPI on_unhandled_exception(EXCEPTION_POINTERS* exception) {
  const CrashLine line = crash_line(
      static_cast<std::uint32_t>(exception->ExceptionRecord->ExceptionCode),
      static_cast<std::uint32_t>(
          reinterpret_cast<std::uintptr_t>(exception->ExceptionRecord->ExceptionAddress)));
  DWORD wrote = 0;
  WriteFile(crash_channel, line.text, static_cast<DWORD>(line.length), &wrote, nullptr);
  TerminateProcess(GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
  return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

void report_crashes_to_host(const WorkerChannel& channel) {
  crash_channel = reinterpret_cast<HANDLE>(channel.output());
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  SetUnhandledExceptionFilter(on_unhandled_exception);
}

}  // namespace host
