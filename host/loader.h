// Loading a shared library from its file and finding its exports: the one
// place where Windows and Linux differ in how a host reaches a block.
#pragma once

#include <memory>
#include <string>

#include "readers/byte_source.h"

namespace host {

class LoadedModule {
 public:
  // Loads the library at `path`; throws std::runtime_error naming the file
  // and the system's reason when it cannot be loaded.
  explicit LoadedModule(const std::string& path);
  // Loads the file already open, kept open as long as the module: what is
  // loaded is what was read, whatever becomes of its path (natively through
  // the descriptor, on Windows because nobody can replace an open file).
  explicit LoadedModule(std::shared_ptr<const readers::FileBytes> file);
  ~LoadedModule();
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;

  // The export's address, or nullptr where there is no such export.
  const void* find_by_name(const char* name) const;
  // Ordinals are a feature of Windows export tables; natively this is nullptr.
  const void* find_by_ordinal(unsigned ordinal) const;

  // The system's handle: the image base on Windows, the dlopen handle natively.
  void* native_handle() const { return handle_; }
  const std::string& path() const { return file_->name(); }
  // The open file it was loaded from.
  const readers::FileBytes& file() const { return *file_; }

  static constexpr bool kHasOrdinals =
#if defined(_WIN32)
      true;
#else
      false;
#endif

  // Whether the loader takes a library of that name (a DT_NEEDED, an
  // imported DLL) from the system rather than from beside the library:
  // natively the C and C++ runtimes the toolchains link, on Windows a DLL of
  // the system's folder (or an API set) that has no namesake beside it.
  static bool system_library(const std::string& name, const std::string& library_path);

 private:
  std::shared_ptr<const readers::FileBytes> file_;
  void* handle_;
};

}  // namespace host
