#include "loader.h"

#include <windows.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <utility>

#include "readers/library_file.h"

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

// The volume and index of a file: the same for every path that names it.
std::optional<std::pair<DWORD, std::uint64_t>> file_identity(const char* path) {
  const HANDLE file = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = GetFileInformationByHandle(file, &info) != 0;
  CloseHandle(file);
  if (!known) return std::nullopt;
  return std::make_pair(info.dwVolumeSerialNumber,
                        static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow);
}

}  // namespace

LoadedModule::LoadedModule(const std::string& path) : path_(path) {
  require_loadable_library(path);
  // The file named, by its full path, resolving its own dependencies beside
  // it: a bare file name would go through the search order, which looks in
  // the program's own folder first.
  char full_path[MAX_PATH * 4];
  const DWORD length = GetFullPathNameA(path.c_str(), sizeof full_path, full_path, nullptr);
  if (length == 0 || length >= sizeof full_path) {
    throw std::runtime_error("cannot load " + path + ": " + last_error_text());
  }
  handle_ = LoadLibraryExA(full_path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (handle_ == nullptr) {
    throw std::runtime_error("cannot load " + path + ": " + last_error_text());
  }
  // A module of the same name already in the process (a system DLL, another
  // file of that name) is what Windows hands back, whatever the path.
  char loaded_path[MAX_PATH * 4] = {};
  GetModuleFileNameA(static_cast<HMODULE>(handle_), loaded_path, sizeof loaded_path);
  const auto named = file_identity(full_path);
  if (!named || named != file_identity(loaded_path)) {
    FreeLibrary(static_cast<HMODULE>(handle_));
    throw std::runtime_error("cannot load " + path +
                             ": a library of that name is already loaded (" + loaded_path +
                             "); give the file another name");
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
