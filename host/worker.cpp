#include "worker.h"

#if defined(_WIN32)
#include <windows.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

namespace host {

std::string encode_message(const Message& message) {
  // Runs without a byte to escape are copied whole: most fields have none.
  const auto escaped = [](char c) { return c == '\\' || c == '\t' || c == '\n' || c == '\r'; };
  std::string line;
  for (std::size_t i = 0; i < message.size(); ++i) {
    if (i > 0) line += '\t';
    const std::string& field = message[i];
    for (std::size_t start = 0; start < field.size();) {
      std::size_t end = start;
      while (end < field.size() && !escaped(field[end])) ++end;
      line.append(field, start, end - start);
      if (end == field.size()) break;
      const char c = field[end];
      line += '\\';
      line += c == '\t' ? 't' : c == '\n' ? 'n' : c == '\r' ? 'r' : c;
      start = end + 1;
    }
  }
  return line + '\n';
}

std::size_t begin_block(std::string& out) {
  const std::size_t begun = out.size();
  out.append(5, '\0');
  out[begun] = kBlockMark;
  return begun;
}

void end_block(std::string& out, std::size_t begun) {
  const std::size_t length = out.size() - begun - 5;
  for (int i = 0; i < 4; ++i) out[begun + 1 + i] = static_cast<char>(length >> (8 * i) & 0xFF);
}

void MessageReader::add(const char* bytes, std::size_t size) {
  // What was taken goes once it is most of what is held: few moves.
  if (start_ == pending_.size()) {
    pending_.clear();
    start_ = 0;
  } else if (start_ > 65536 && start_ > pending_.size() / 2) {
    pending_.erase(0, start_);
    start_ = 0;
  }
  pending_.append(bytes, size);
}

std::size_t MessageReader::end_of_next(std::size_t& skip) const {
  const std::size_t held = pending_.size() - start_;
  skip = 0;
  if (held == 0) return kNone;
  if (pending_[start_] == kBlockMark) {
    if (held < 5) return kNone;
    std::size_t length = 0;
    for (int i = 0; i < 4; ++i) {
      length |= std::size_t{static_cast<unsigned char>(pending_[start_ + 1 + i])} << (8 * i);
    }
    if (length <= kLongestBlock) {
      skip = 4;
      return held >= 5 + length ? start_ + 5 + length : kNone;
    }
  }
  const void* newline = std::memchr(pending_.data() + start_, '\n', held);
  return newline == nullptr ? kNone : static_cast<const char*>(newline) - pending_.data();
}

bool MessageReader::next(std::string& message) {
  // Only a line's first bytes are kept past the longest: they read as no
  // message, and say what came instead of one.
  constexpr std::size_t kKept = 256;
  if (dropping_) {
    const void* newline = std::memchr(pending_.data() + start_, '\n', pending_.size() - start_);
    if (newline == nullptr) {
      start_ = pending_.size();
      return false;
    }
    start_ = static_cast<const char*>(newline) - pending_.data() + 1;
    dropping_ = false;
  }
  std::size_t skip = 0;
  const std::size_t end = end_of_next(skip);
  if (end == kNone) {
    if (skip != 0 || pending_.size() - start_ <= kLongestLine) return false;
    message.assign(pending_, start_, kKept);
    start_ = pending_.size();
    dropping_ = true;
    return true;
  }
  if (skip != 0) {
    message.assign(1, kBlockMark);
    message.append(pending_, start_ + 1 + skip, end - start_ - 1 - skip);
    start_ = end;
  } else {
    const std::size_t length = end - start_;
    message.assign(pending_, start_, length > kLongestLine ? kKept : length);
    start_ = end + 1;
  }
  return true;
}

bool MessageReader::waiting() const {
  std::size_t skip = 0;
  return !dropping_ &&
         (end_of_next(skip) != kNone || (skip == 0 && pending_.size() - start_ > kLongestLine));
}

CrashLine crash_line(std::uint32_t code, std::uint32_t address) {
  CrashLine line{};
  const int length =
      std::snprintf(line.text, sizeof line.text, "%s\t%08lX\t%08lX\n", kCrashMessage,
                    static_cast<unsigned long>(code), static_cast<unsigned long>(address));
  line.length = length > 0 ? static_cast<std::size_t>(length) : 0;
  return line;
}

Message decode_message(const std::string& line) {
  Message message(1);
  for (std::size_t i = 0; i < line.size();) {
    std::size_t special = i;
    while (special < line.size() && line[special] != '\t' && line[special] != '\\') ++special;
    message.back().append(line, i, special - i);
    if (special == line.size()) break;
    if (line[special] == '\t') {
      message.emplace_back();
      i = special + 1;
    } else if (special + 1 < line.size()) {
      const char escaped = line[special + 1];
      message.back() += escaped == 't'   ? '\t'
                        : escaped == 'n' ? '\n'
                        : escaped == 'r' ? '\r'
                                         : escaped;
      i = special + 2;
    } else {
      message.back() += '\\';  // a backslash at the end stands for itself
      i = special + 1;
    }
  }
  return message;
}

Worker::Worker(const std::vector<std::string>& arguments)
    : process_(arguments),
      reader_([this] { read_lines(); }),
      output_reader_([this] { read_output(); }),
      writer_([this] { write_lines(); }) {}

Worker::~Worker() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  // Ending the worker and all it started closes every pipe's other end, so
  // that each thread's read or write returns; once it has been waited for,
  // a read returns even while a process that escaped holds a pipe.
  process_.terminate();
  process_.wait();
  writer_.join();
  reader_.join();
  output_reader_.join();
}

void Worker::read_lines() {
  MessageReader reader;
  std::string message;
  // Large reads: a stream of results comes in few of them.
  std::vector<char> buffer(64 * 1024);
  while (const std::size_t got = process_.read(buffer.data(), buffer.size())) {
    reader.add(buffer.data(), got);
    const std::lock_guard lock(mutex_);
    while (reader.next(message)) lines_.push_back(std::move(message));
    changed_.notify_all();
  }
  const std::lock_guard lock(mutex_);
  channel_closed_ = true;
  changed_.notify_all();
}

void Worker::read_output() {
  char buffer[4096];
  while (const std::size_t got = process_.read_output(buffer, sizeof buffer)) {
    const std::lock_guard lock(mutex_);
    const std::size_t room = CapturedOutput::kKept - captured_.first.size();
    captured_.first.append(buffer, std::min(room, got));
    captured_.total += got;
  }
  const std::lock_guard lock(mutex_);
  output_closed_ = true;
  changed_.notify_all();
}

void Worker::write_lines() {
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, [&] { return stopping_ || !unsent_.empty(); });
    if (stopping_) return;
    const std::string lines = std::move(unsent_.front());
    unsent_.pop_front();
    lock.unlock();
    const bool written = process_.write(lines);
    lock.lock();
    if (!written) {
      unsent_.clear();
      return;
    }
  }
}

void Worker::send(std::string lines) {
  {
    const std::lock_guard lock(mutex_);
    unsent_.push_back(std::move(lines));
  }
  changed_.notify_all();
}

Worker::Received Worker::receive(std::string& line,
                                 std::chrono::steady_clock::time_point deadline) {
  // The worker's end is looked for now and then as well as the channel's:
  // a process the library started may hold the channel open after it.
  constexpr auto kLookForEnd = std::chrono::milliseconds(50);
  std::unique_lock lock(mutex_);
  while (lines_.empty() && !channel_closed_) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return Received::timed_out;
    if (changed_.wait_for(
            lock, std::min<std::chrono::steady_clock::duration>(deadline - now, kLookForEnd),
            [&] { return !lines_.empty() || channel_closed_; })) {
      break;
    }
    lock.unlock();
    // Once it has ended, ending what it started closes the channel, and
    // the lines it wrote before it ended are still read.
    if (process_.ended()) {
      process_.terminate();
      process_.wait();
    }
    lock.lock();
  }
  if (lines_.empty()) {
    lock.unlock();
    // A worker closes the channel only as it ends; a moment later it has.
    for (int look = 0; look < 50 && !process_.ended(); ++look) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return process_.ended() ? Received::ended : Received::closed;
  }
  line = std::move(lines_.front());
  lines_.pop_front();
  return Received::line;
}

std::string Worker::end() {
  process_.terminate();
  return process_.wait();
}

CapturedOutput Worker::captured() {
  std::unique_lock lock(mutex_);
  if (process_.ended()) {
    // All it wrote is on its way: wait for the last of it, but not for a
    // process that left the worker's group and still holds the pipe.
    changed_.wait_for(lock, std::chrono::seconds(1), [&] { return output_closed_; });
  }
  return captured_;
}

#if defined(_WIN32)
namespace {

// The fflush of each other C runtime DLL loaded, in the order of
// kRuntimes, looked for again only once a DLL has been loaded or unloaded
// since: a runtime asked for by name that is not loaded is looked for on
// disk under Wine, at more than a batch of calls costs. Where the system
// tells no loads, it is looked for each time.
class OtherRuntimes {
 public:
  using Flush = int(__cdecl*)(FILE*);
  OtherRuntimes() {
    using Notified = void(CALLBACK*)(ULONG, const void*, void*);
    using Register = LONG(NTAPI*)(ULONG, Notified, void*, void**);
    const auto register_notification = reinterpret_cast<Register>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA("ntdll.dll"), "LdrRegisterDllNotification")));
    void* cookie = nullptr;
    told_ = register_notification != nullptr &&
            register_notification(0, &on_load_or_unload, &changed_, &cookie) >= 0;
  }
  const std::vector<Flush>& flushes() {
    if (!told_ || changed_.exchange(false)) find_flushes();
    return flushes_;
  }

 private:
  static void CALLBACK on_load_or_unload(ULONG, const void*, void* changed) {
    static_cast<std::atomic<bool>*>(changed)->store(true);
  }

  void find_flushes() {
    static const char* const kRuntimes[] = {"msvcrt.dll",   "ucrtbase.dll", "msvcr120.dll",
                                            "msvcr110.dll", "msvcr100.dll", "msvcr90.dll",
                                            "msvcr80.dll",  "msvcr71.dll",  "crtdll.dll"};
    flushes_.clear();
    for (const char* runtime : kRuntimes) {
      // Only a runtime already loaded: none is loaded for this.
      const HMODULE loaded = GetModuleHandleA(runtime);
      if (loaded == nullptr) continue;
      if (const auto flush =
              reinterpret_cast<Flush>(reinterpret_cast<void*>(GetProcAddress(loaded, "fflush")))) {
        flushes_.push_back(flush);
      }
    }
  }

  bool told_ = false;
  std::atomic<bool> changed_{true};
  std::vector<Flush> flushes_;
};

}  // namespace
#endif

void flush_c_streams() {
  std::fflush(nullptr);
#if defined(_WIN32)
  static OtherRuntimes runtimes;
  for (const OtherRuntimes::Flush flush : runtimes.flushes()) flush(nullptr);
#endif
}

bool HostLink::receive(std::string& message) {
  while (!reader_.next(message)) {
    if (closed_) return false;
    char buffer[65536];
    const std::size_t got = channel_.read(buffer, sizeof buffer);
    if (got == 0) {
      closed_ = true;
    } else {
      reader_.add(buffer, got);
    }
  }
  return true;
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
