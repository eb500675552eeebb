#include "loader.h"

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <utility>

#include "ascii.h"
#include "native_path.h"
#include "readers/library_file.h"

namespace host {

namespace {
// The system's message for the last error, its "%1" (the file, in messages
// such as "Bad EXE format for %1.") filled in.
std::string last_error_text(const std::string& path) {
  char text[512] = {};
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 GetLastError(), 0, text, sizeof text, nullptr);
  std::string message = text;
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  for (std::size_t at; (at = message.find("%1")) != std::string::npos;)
    message.replace(at, 2, path);
  return message;
}

// The volume and index of a file: the same for every path that names it.
std::optional<std::pair<DWORD, std::uint64_t>> file_identity(const wchar_t* path) {
  const HANDLE file = CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = GetFileInformationByHandle(file, &info) != 0;
  CloseHandle(file);
  if (!known) return std::nullopt;
  return std::make_pair(info.dwVolumeSerialNumber,
                        static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow);
}

// Whether the image mapped at `base` comes from the file at `path`: its COFF
// header and section table, which the loader maps as they are, are the
// file's. Wine, for one, hands out its own DLL of a known name (version.dll)
// even for a full path, under the path asked for.
bool image_is_file(const void* base, const wchar_t* path) {
  constexpr DWORD kHeaderPage = 4096;  // headers beyond the first page are not compared
  const HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  char headers[kHeaderPage] = {};
  DWORD got = 0;
  const bool read = ReadFile(file, headers, kHeaderPage, &got, nullptr) != 0;
  CloseHandle(file);
  if (!read || got < sizeof(IMAGE_DOS_HEADER)) return false;
  const auto& dos = *reinterpret_cast<const IMAGE_DOS_HEADER*>(headers);
  const auto coff = static_cast<std::uint64_t>(dos.e_lfanew) + 4;
  if (coff + sizeof(IMAGE_FILE_HEADER) > got) return false;
  const auto& file_header = *reinterpret_cast<const IMAGE_FILE_HEADER*>(headers + coff);
  const std::uint64_t end =
      coff + sizeof(IMAGE_FILE_HEADER) + file_header.SizeOfOptionalHeader +
      std::uint64_t{file_header.NumberOfSections} * sizeof(IMAGE_SECTION_HEADER);
  if (end > got) return false;
  const auto* mapped = static_cast<const char*>(base);
  const std::size_t optional_header = file_header.SizeOfOptionalHeader;
  const std::size_t sections = coff + sizeof(IMAGE_FILE_HEADER) + optional_header;
  return std::memcmp(mapped, headers, sizeof(IMAGE_DOS_HEADER)) == 0 &&
         std::memcmp(mapped + coff, headers + coff, sizeof(IMAGE_FILE_HEADER)) == 0 &&
         std::memcmp(mapped + sections, headers + sections, end - sections) == 0;
}

}  // namespace

LoadedModule::LoadedModule(const std::string& path)
    : LoadedModule(std::make_shared<const readers::FileBytes>(path)) {}

LoadedModule::LoadedModule(std::shared_ptr<const readers::FileBytes> file)
    : file_(std::move(file)) {
  // Open for reading alone, the file cannot be replaced while it is loaded.
  const std::string& path = file_->name();
  require_loadable_library(*file_);
  // The file named, by its full path, resolving its own dependencies beside
  // it: a bare file name would go through the search order, which looks in
  // the program's own folder first.
  // Wide characters throughout, so that any path Windows can name loads.
  wchar_t full_path[32768];
  const DWORD length =
      GetFullPathNameW(wide_text(path).c_str(), std::size(full_path), full_path, nullptr);
  if (length == 0 || length >= std::size(full_path)) {
    throw std::runtime_error("cannot load " + path + ": " + last_error_text(path));
  }
  handle_ = LoadLibraryExW(full_path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (handle_ == nullptr) {
    throw std::runtime_error("cannot load " + path + ": " + last_error_text(path));
  }
  // A module of the same name already in the process (a system DLL, another
  // file of that name) is what Windows hands back, whatever the path.
  wchar_t loaded_path[32768] = {};
  GetModuleFileNameW(static_cast<HMODULE>(handle_), loaded_path, std::size(loaded_path));
  const auto named = file_identity(full_path);
  if (!named || named != file_identity(loaded_path) || !image_is_file(handle_, full_path)) {
    FreeLibrary(static_cast<HMODULE>(handle_));
    throw std::runtime_error("cannot load " + path +
                             ": a library of that name is already loaded, or built into the "
                             "system; give the file another name");
  }
}

LoadedModule::~LoadedModule() { FreeLibrary(static_cast<HMODULE>(handle_)); }

const void* LoadedModule::find_by_name(const char* name) const {
  return reinterpret_cast<const void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

bool LoadedModule::system_library(const std::string& name, const std::string& library_path) {
  const std::string lower = ascii_lower(name);
  if (lower.rfind("api-ms-win-", 0) == 0 || lower.rfind("ext-ms-", 0) == 0) return true;
  if (name.find_first_of("/\\:") != std::string::npos) return false;
  wchar_t system[MAX_PATH] = {};
  const UINT length = GetSystemDirectoryW(system, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return false;
  std::error_code error;
  const std::filesystem::path in_system = std::filesystem::path(system) / native_path(name);
  const std::filesystem::path beside =
      std::filesystem::absolute(native_path(library_path), error).parent_path() / native_path(name);
  // The folder of the library comes first in its search order.
  return std::filesystem::is_regular_file(in_system, error) &&
         (std::filesystem::equivalent(in_system, beside, error) ||
          !std::filesystem::exists(beside, error));
}

const void* LoadedModule::find_by_ordinal(unsigned ordinal) const {
  return reinterpret_cast<const void*>(
      GetProcAddress(static_cast<HMODULE>(handle_), MAKEINTRESOURCEA(ordinal)));
}

}  // namespace host
