// Paths as the programs hold them, in UTF-8 as the command line gave them,
// and as the system's file functions take them: on Windows wide
// characters, so that every path Windows can name can be opened.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace host {

inline std::filesystem::path native_path(const std::string& path) {
#if defined(_WIN32)
  return std::filesystem::path(std::u8string(path.begin(), path.end()));
#else
  return std::filesystem::path(path);  // the bytes as they are, whatever their encoding
#endif
}

inline std::string path_text(const std::filesystem::path& path) {
#if defined(_WIN32)
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
#else
  return path.string();
#endif
}

#if defined(_WIN32)
// UTF-8 as the wide characters of Windows' own functions, and back.
inline std::wstring wide_text(const std::string& text) { return native_path(text).wstring(); }
inline std::string utf8_text(const std::wstring& text) {
  return path_text(std::filesystem::path(text));
}
#endif

// The program's arguments after its name, in UTF-8: on Windows read from
// the wide command line, whatever the code page of the system.
std::vector<std::string> program_arguments(int argc, char** argv);
// The program's own file, in UTF-8 (`argv0` where the system names none).
std::string program_path(const char* argv0);

}  // namespace host
