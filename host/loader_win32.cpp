#include <windows.h>

#include <stdexcept>

#include "library_file.h"
#include "loader.h"

namespace host {

namespace {
std::string last_error_text() {
  char text[512] = {};
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 GetLastError(), 0, text, sizeof text, nullptr);
  std::string message = text;
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  return message;
}
}  // namespace

LoadedModule::LoadedModule(const std::string& path) : path_(path) {
  require_loadable_library(path);
  // Load from the file named, resolving its own dependencies beside it; the
  // host's search path plays no part.
  handle_ = LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (handle_ == nullptr) {
    throw std::runtime_error("cannot load " + path + ": " + last_error_text());
  }
}

LoadedModule::~LoadedModule() { FreeLibrary(static_cast<HMODULE>(handle_)); }

const void* LoadedModule::find_by_name(const char* name) const {
  return reinterpret_cast<const void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

const void* LoadedModule::find_by_ordinal(unsigned ordinal) const {
  return reinterpret_cast<const void*>(
      GetProcAddress(static_cast<HMODULE>(handle_), MAKEINTRESOURCEA(ordinal)));
}

}  // namespace host
