// Text made fit to print or to put in JSON, whatever bytes it holds.
#include "printable.h"

#include <cstdint>
#include <cstdio>

namespace cli {

// ASCII bytes, quotes and control bytes among them, pass through unchanged; escaping them for JSON
// is not done here.
std::string json_text(const std::string& bytes) {
  std::string text;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      text += c;
    } else {
      // The top two bits go into the first byte and the low six into the second: 0xE9 becomes 0xC3
      // 0xA9.
      text += static_cast<char>(0xC0 | (byte >> 6));
      text += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return text;
}

namespace {

void append_escaped(std::string& text, unsigned char byte) {
  if (byte == '\\' || byte == '"') {
    text += '\\';
    text += static_cast<char>(byte);
  } else if (byte == '\n') {
    text += "\\n";
  } else {
    // Four characters and the terminator, such as "\x1B", fit with room to spare.
    char code[8];
    std::snprintf(code, sizeof code, "\\x%02X", byte);
    text += code;
  }
}

// The length of the UTF-8 sequence at `at` of a printable character (none
// of the controls from U+0080 to U+009F), or 0.
std::size_t printable_utf8_at(const std::string& text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  const std::size_t length = lead >= 0xF0 && lead <= 0xF4   ? 4
                             : lead >= 0xE0                 ? 3
                             : lead >= 0xC2 && lead <= 0xDF ? 2
                                                            : 0;
  if (length == 0 || at + length > text.size()) return 0;
  // The mask keeps the lead's own bits of the code point: 0x1F for two bytes, 0x0F for three, 0x07
  // for four.
  std::uint32_t code = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    code = code << 6 | (byte(at + i) & 0x3F);
  }
  // A code point written in more bytes than it needs is refused, so 0xE0 0x80 0xAF does not pass
  // for a slash.
  const bool shortest = code >= (length == 2 ? 0x80u : length == 3 ? 0x800u : 0x10000u);
  const bool valid = shortest && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
  return valid && code >= 0xA0 ? length : 0;
}

}  // namespace

std::string printable_bytes(const std::string& bytes, std::size_t longest) {
  std::string text = "\"";
  // `longest` counts bytes read, not characters written: one byte may become four.
  for (std::size_t i = 0; i < bytes.size() && i < longest; ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x20 && c < 0x7F && c != '\\' && c != '"') {
      text += static_cast<char>(c);
    } else {
      append_escaped(text, c);
    }
  }
  // The dots stand after the closing quote, so they cannot be taken for content.
  return text + (bytes.size() > longest ? "\"..." : "\"");
}

std::string escaped(const std::string& text) {
  std::string shown;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    // A backslash or quote is copied as it is, which keeps text already escaped from being escaped
    // twice.
    if (c >= 0x20 && c < 0x7F) {
      shown += static_cast<char>(c);
      ++i;
    } else if (const std::size_t length = c >= 0x80 ? printable_utf8_at(text, i) : 0) {
      shown.append(text, i, length);
      i += length;
    } else {
      // Just one byte is used up, so the byte after it gets its own try as the start of a
      // character.
      append_escaped(shown, c);
      ++i;
    }
  }
  return shown;
}

std::string captured_text(const host::CapturedOutput& captured) {
  return "wrote " + std::to_string(captured.total) +
         " byte(s) to its standard output or error: " + printable_bytes(captured.first, 60);
}

}  // namespace cli
