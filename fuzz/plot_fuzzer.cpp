// Any bytes as a run for cli::Plot: pin names of any bytes, values of any
// ten bytes (unnormals, pseudo-NaNs and denormals among them), rows with and
// without an x, and runs long enough to merge buckets. The picture must be
// text a parser takes: UTF-8 throughout, no control character but the line
// ends, each < the start of a tag the plot writes, each & an entity; the
// same twice; and the buckets within their bound.
//
// Input: a byte of inputs, one of outputs, one of how often each row is
// repeated; the pin names, the x column's name and the title, each ended
// by a NUL; then rows: a byte of flags (bit 0: differs, bit 1: an x; bits 2
// up: which values are missing) and ten bytes per value, the x first.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "extended.h"
#include "plot.h"

namespace {

[[noreturn]] void violated(const char* what, std::size_t at, const std::string& svg) {
  std::fprintf(stderr, "plot_fuzzer: %s at byte %zu: \"%.80s\"\n", what, at,
               svg.c_str() + (at > 20 ? at - 20 : 0));
  std::abort();
}

// The strict UTF-8 of the standard: no overlong form, surrogate or code
// point beyond U+10FFFF, and nothing XML refuses.
void check_text(const std::string& svg) {
  for (std::size_t i = 0; i < svg.size();) {
    const auto lead = static_cast<unsigned char>(svg[i]);
    if (lead < 0x80) {
      if (lead < 0x20 && lead != '\n') violated("a control character", i, svg);
      if (lead == 0x7F) violated("DEL", i, svg);
      ++i;
      continue;
    }
    const int length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || lead > 0xF4 || i + length > svg.size()) violated("bad UTF-8", i, svg);
    std::uint32_t code = lead & (0x7F >> length);
    for (int k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(svg[i + k]);
      if ((next & 0xC0) != 0x80) violated("bad UTF-8", i, svg);
      code = (code << 6) | (next & 0x3F);
    }
    const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      violated("bad UTF-8", i, svg);
    }
    if (code <= 0x9F || code == 0xFFFE || code == 0xFFFF)
      violated("a character XML refuses", i, svg);
    i += length;
  }
}

void check_markup(const std::string& svg) {
  static const char* const tags[] = {"<?xml ",   "<svg ",  "</svg>", "<title>", "</title>",
                                     "<rect ",   "<path ", "<text ", "</text>", "<tspan ",
                                     "</tspan>", "<g ",    "</g>"};
  static const char* const entities[] = {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"};
  const std::string_view text(svg);
  const auto starts_one = [&](std::size_t at, const auto& list) {
    for (const char* start : list) {
      if (text.substr(at, std::strlen(start)) == start) return true;
    }
    return false;
  };
  for (std::size_t at = text.find_first_of("<&"); at != std::string_view::npos;
       at = text.find_first_of("<&", at + 1)) {
    if (text[at] == '<' ? !starts_one(at, tags) : !starts_one(at, entities)) {
      violated("markup the plot does not write", at, svg);
    }
  }
  if (text.substr(0, 6) != "<?xml " || text.size() < 7 ||
      text.substr(text.size() - 7) != "</svg>\n") {
    violated("not one whole document", 0, svg);
  }
}

struct Reader {
  const std::uint8_t* data;
  std::size_t size;

  bool more() const { return size > 0; }
  std::uint8_t byte() {
    if (size == 0) return 0;
    --size;
    return *data++;
  }
  std::string name() {
    std::string text;
    while (size > 0 && *data != 0 && text.size() < 200) text += static_cast<char>(byte());
    byte();  // its NUL
    return text;
  }
  long double value() {
    host::ExtendedBytes bytes{};
    for (auto& b : bytes) b = byte();
    return host::to_long_double(bytes);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in{data, size};
  const std::size_t input_count = in.byte() % 5, output_count = in.byte() % 5;
  const std::size_t repeats = 1 + in.byte() % 64;
  std::vector<std::string> inputs, outputs;
  for (std::size_t i = 0; i < input_count; ++i) inputs.push_back(in.name());
  for (std::size_t i = 0; i < output_count; ++i) outputs.push_back(in.name());
  const std::string x_name = in.name(), title = in.name();
  cli::Plot plot(inputs, outputs, x_name, title);
  std::vector<std::optional<long double>> input_values(input_count), output_values(output_count);
  while (in.more()) {
    const std::uint8_t flags = in.byte();
    std::optional<long double> x;
    if (flags & 2) x = in.value();
    for (std::size_t i = 0; i < input_count + output_count; ++i) {
      std::optional<long double> value = in.value();
      if ((flags >> (2 + i % 6)) & 1) value.reset();
      (i < input_count ? input_values[i] : output_values[i - input_count]) = value;
    }
    for (std::size_t r = 0; r < repeats; ++r)
      plot.add_row(x, input_values, output_values, flags & 1);
  }
  if (plot.bucket_count() > plot.max_buckets() || plot.max_buckets() > cli::Plot::kMaxBuckets) {
    std::abort();
  }
  const std::string svg = plot.svg();
  check_text(svg);
  check_markup(svg);
  if (plot.svg() != svg) violated("another picture of the same rows", 0, svg);
  return 0;
}
