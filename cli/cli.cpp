// What the commands share: checked output, and values and settings in words.
#define __USE_MINGW_ANSI_STDIO 1  // C99 long double formatting on Windows

#include "cli.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "checker.h"
#include "fpu.h"
#include "image_info.h"
#include "known_blocks.h"
#include "printable.h"
#include "x87_settings.h"

#if defined(_WIN32)
// WriteFile for large pieces; the system's last error says why a write
// failed, where the C runtime leaves errno unset.
#include <windows.h>
#endif

namespace cli {

namespace {

// Why a write failed, told once: a reader that has gone ends the command
// quietly (OutputClosed), anything else with its reason.
void output_failed(int error) {
  static bool told = false;
  if (told) return;
  told = true;
#if defined(_WIN32)
  const unsigned long system_error = GetLastError();
  // The pipe broken, being closed, or with no reader.
  if (system_error == 109 || system_error == 232 || system_error == 233) error = EPIPE;
  if (error == 0 && (system_error == 39 || system_error == 112)) error = ENOSPC;  // disk full
#endif
  if (error == EPIPE) throw OutputClosed{};
  std::string reason = error != 0 ? std::strerror(error) : "a write failed";
#if defined(_WIN32)
  if (error == 0) reason += " (system error " + std::to_string(system_error) + ")";
#endif
  throw std::runtime_error("cannot write the output: " + reason);
}

}  // namespace

void check_output() {
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) output_failed(errno);
}

void write_output(const std::string& text) {
#if defined(_WIN32)
  check_output();
  if (text.empty()) return;
  // Standard output in text mode: each LF goes out as CRLF.
  static std::string lines;
  lines.clear();
  lines.reserve(text.size() + text.size() / 8);
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = std::min<std::size_t>(text.find('\n', start), text.size());
    lines.append(text, start, end - start);
    if (end < text.size()) lines += "\r\n";
    start = end + 1;
  }
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  for (std::size_t done = 0; done < lines.size();) {
    DWORD wrote = 0;
    if (!WriteFile(output, lines.data() + done, static_cast<DWORD>(lines.size() - done), &wrote,
                   nullptr) ||
        wrote == 0) {
      output_failed(0);
    }
    done += wrote;
  }
#else
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) output_failed(errno);
  check_output();
#endif
}

void append_value(std::string& text, const host::ExtendedBytes& value) {
  // The C libraries disagree on a NaN's sign; the x87's default NaN has it set.
  const long double number = host::to_long_double(value);
  if (std::isnan(number)) {
    text += std::signbit(number) ? "-nan" : "nan";
    return;
  }
  char digits[64];
  const int length = std::snprintf(digits, sizeof digits, "%.21Lg", number);
  text.append(digits, length > 0 ? static_cast<std::size_t>(length) : 0);
}

std::string format_value(const host::ExtendedBytes& value) {
  std::string text;
  append_value(text, value);
  return text;
}

std::string control_text(std::uint16_t control) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", control);
  return text;
}

std::string setting_text(std::uint16_t control) {
  std::string text = host::precision_and_rounding(control);
  bool any_unmasked = false;
  for (const x87::ExceptionFacts& exception : x87::kExceptions) {
    if ((control & exception.mask) == 0) {
      text += std::string(", ") + exception.name + " unmasked";
      any_unmasked = true;
    }
  }
  return any_unmasked ? text : text + ", exceptions masked";
}

InputRoles input_roles(const std::string& library, const std::vector<std::string>& inputs) {
  InputRoles described;
  const std::string name = check::block_named_by_file(library);
  const host::KnownBlock* block = name.empty() ? nullptr : host::find_known_block(name);
  if (block != nullptr && block->inputs == inputs) {
    if (block->input_roles.size() != inputs.size()) {
      described.text = name + " is \"" + block->description + "\"";
      return described;
    }
    described.roles = block->input_roles;
    described.text = "for " + name + ", ";
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      described.text += (i == 0                   ? ""
                         : i + 1 == inputs.size() ? " and "
                                                  : ", ") +
                        inputs[i] + (i == 0 ? " is " : " ") + block->input_roles[i];
    }
    return described;
  }
  // No block blockhost knows: what the library says of itself, if anything.
  std::string description;
  try {
    description = host::read_library_file(library).file_description;
  } catch (const std::exception&) {
    // Loaded all the same; it says nothing of itself that can be read.
  }
  described.text =
      "what each input is, blockhost cannot say: " +
      (block == nullptr ? std::string("the library is no block it knows")
                        : "the library has other pins than " + name) +
      (description.empty() ? ", and describes itself in no words"
                           : ", and describes itself as \"" + escaped(description) + "\"");
  return described;
}

}  // namespace cli
