#include "worker.h"

#include <cstdio>

namespace host {

std::string encode_message(const Message& message) {
  std::string line;
  for (std::size_t i = 0; i < message.size(); ++i) {
    if (i > 0) line += '\t';
    for (const char c : message[i]) {
      switch (c) {
        case '\\':
          line += "\\\\";
          break;
        case '\t':
          line += "\\t";
          break;
        case '\n':
          line += "\\n";
          break;
        case '\r':
          line += "\\r";
          break;
        default:
          line += c;
      }
    }
  }
  return line + '\n';
}

Message decode_message(const std::string& line) {
  Message message(1);
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\t') {
      message.emplace_back();
    } else if (c == '\\' && i + 1 < line.size()) {
      const char escaped = line[++i];
      message.back() += escaped == 't'   ? '\t'
                        : escaped == 'n' ? '\n'
                        : escaped == 'r' ? '\r'
                                         : escaped;
    } else {
      message.back() += c;
    }
  }
  return message;
}

Worker::Worker(const std::vector<std::string>& arguments)
    : process_(arguments), reader_([this] { read_lines(); }) {}

Worker::~Worker() {
  process_.terminate();
  reader_.join();
}

void Worker::read_lines() {
  std::string pending;
  char buffer[4096];
  while (const std::size_t got = process_.read(buffer, sizeof buffer)) {
    pending.append(buffer, got);
    std::size_t end;
    while ((end = pending.find('\n')) != std::string::npos) {
      const std::lock_guard lock(mutex_);
      lines_.push_back(pending.substr(0, end));
      pending.erase(0, end + 1);
      arrived_.notify_all();
    }
  }
  const std::lock_guard lock(mutex_);
  output_closed_ = true;
  arrived_.notify_all();
}

Worker::Received Worker::receive(Message& message, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  if (!arrived_.wait_for(lock, timeout, [&] { return !lines_.empty() || output_closed_; })) {
    return Received::timed_out;
  }
  if (lines_.empty()) return Received::ended;
  message = decode_message(lines_.front());
  lines_.pop_front();
  return Received::message;
}

bool Worker::send(const Message& message) { return process_.write(encode_message(message)); }

std::string Worker::end() {
  process_.terminate();
  return process_.wait();
}

void send_to_host(const Message& message) {
  const std::string line = encode_message(message);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

const char* exception_code_name(unsigned long code) {
  switch (code) {
    case 0xC0000005:
      return "access violation";
    case 0xC00000FD:
      return "stack overflow";
    case 0xC000001D:
      return "illegal instruction";
    case 0xC0000096:
      return "privileged instruction";
    case 0xC0000094:
      return "integer division by zero";
    case 0xC000008E:
    case 0xC000008F:
    case 0xC0000090:
    case 0xC0000091:
    case 0xC0000092:
    case 0xC0000093:
    case 0xC00002B4:
    case 0xC00002B5:
      return "floating-point exception";
    case 0xC0000409:
      return "stack buffer overrun or fast fail";
    case 0xC0000374:
      return "heap corruption";
    case 0xC0000142:
      return "DLL initialization failed";
    case 0x80000003:
      return "breakpoint";
    default:
      return "";
  }
}

}  // namespace host
