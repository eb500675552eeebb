// Paths as the programs hold them, in UTF-8 as the command line gave them,
// and as the system's file functions take them: on Windows wide
// characters, so that every path Windows can name can be opened.
#pragma once

#include <filesystem>
#include <string>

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

}  // namespace host
