// blockhost: loads a block library the way a simulation host does and shows
// its pins, or evaluates it once.
//
//   blockhost info LIB
//   blockhost calc LIB E0 [E1]
#define __USE_MINGW_ANSI_STDIO 1  // C99 long double formatting and parsing on Windows

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "block_library.h"
#include "extended.h"

namespace {

constexpr char kUsage[] =
    "usage: blockhost info LIB\n"
    "       blockhost calc LIB E0 [E1]\n"
    "Values are decimal numbers, inf, -inf, nan, or 0x and the 20 hex digits of\n"
    "an extended value, sign and exponent first.\n";

std::string short_string(const std::uint8_t* buffer) {
  return std::string(reinterpret_cast<const char*>(buffer) + 1, buffer[0]);
}

std::string input_name(const host::BlockLibrary& library, std::uint8_t index) {
  std::uint8_t buffer[256] = {};
  library.input_name(index, buffer);
  return short_string(buffer);
}

std::string output_name(const host::BlockLibrary& library, std::uint8_t index) {
  std::uint8_t buffer[256] = {};
  library.output_name(index, buffer);
  return short_string(buffer);
}

// A value given on the command line, as the extended value nearest to it.
bool parse_value(const std::string& text, host::ExtendedBytes& value) {
  if (text.size() == 22 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    const auto bytes = host::from_hex(text.substr(2));
    if (bytes) value = *bytes;
    return bytes.has_value();
  }
  char* end = nullptr;
  errno = 0;
  const long double parsed = std::strtold(text.c_str(), &end);
  if (text.empty() || *end != '\0') return false;
  value = host::to_bytes(parsed);
  return true;
}

std::string format_value(const host::ExtendedBytes& value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.21Lg", host::to_long_double(value));
  return text;
}

int info(const host::BlockLibrary& library, const std::string& path) {
  const unsigned inputs = host::count_of(library.num_inputs());
  const unsigned outputs = host::count_of(library.num_outputs());
  std::printf("%s: %u input%s, %u output%s\n", path.c_str(), inputs, inputs == 1 ? "" : "s",
              outputs, outputs == 1 ? "" : "s");
  for (unsigned i = 0; i < inputs; ++i) {
    std::printf("  input  %u  %s\n", i, input_name(library, static_cast<std::uint8_t>(i)).c_str());
  }
  for (unsigned i = 0; i < outputs; ++i) {
    std::printf("  output %u  %s\n", i, output_name(library, static_cast<std::uint8_t>(i)).c_str());
  }
  return 0;
}

int calc(const host::BlockLibrary& library, const std::vector<std::string>& values) {
  const unsigned inputs = host::count_of(library.num_inputs());
  const unsigned outputs = host::count_of(library.num_outputs());
  if (values.size() != inputs) {
    std::fprintf(stderr, "blockhost: the block has %u input%s, %zu value%s given\n", inputs,
                 inputs == 1 ? "" : "s", values.size(), values.size() == 1 ? "" : "s");
    return 2;
  }
  std::vector<std::uint8_t> input_area(10 * inputs);
  std::vector<std::uint8_t> output_area(10 * outputs);
  for (unsigned i = 0; i < inputs; ++i) {
    host::ExtendedBytes value;
    if (!parse_value(values[i], value)) {
      std::fprintf(stderr, "blockhost: not a number: %s\n", values[i].c_str());
      return 2;
    }
    host::write_slot(input_area.data(), i, value);
    std::printf("%-2s = %-26s %s\n", input_name(library, static_cast<std::uint8_t>(i)).c_str(),
                format_value(value).c_str(), host::to_hex(value).c_str());
  }
  const host::CallRecord record = library.calculate(input_area.data(), output_area.data());
  if (record.fault != host::Fault::none) {
    std::fprintf(stderr, "blockhost: processor exception 0x%X raised inside Calculate\n",
                 static_cast<unsigned>(record.fault_code));
    return 3;
  }
  for (unsigned j = 0; j < outputs; ++j) {
    const host::ExtendedBytes value = host::read_slot(output_area.data(), j);
    std::printf("%-2s = %-26s %s\n", output_name(library, static_cast<std::uint8_t>(j)).c_str(),
                format_value(value).c_str(), host::to_hex(value).c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() < 2 || (args[0] != "info" && args[0] != "calc")) {
    std::fputs(kUsage, args.empty() ? stdout : stderr);
    return args.empty() ? 0 : 2;
  }
  try {
    const host::BlockLibrary library(args[1], host::Binding::by_name);
    if (args[0] == "info") return info(library, args[1]);
    return calc(library, std::vector<std::string>(args.begin() + 2, args.end()));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "blockhost: %s\n", error.what());
    return 1;
  }
}
