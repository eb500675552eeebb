// Loading a shared library from its file and finding its exports: the one
// place where Windows and Linux differ in how a host reaches a block.
#pragma once

#include <string>

namespace host {

class LoadedModule {
 public:
  // Loads the library at `path`; throws std::runtime_error naming the file
  // and the system's reason when it cannot be loaded.
  explicit LoadedModule(const std::string& path);
  ~LoadedModule();
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;

  // The export's address, or nullptr where there is no such export.
  const void* find_by_name(const char* name) const;
  // Ordinals are a feature of Windows export tables; natively this is nullptr.
  const void* find_by_ordinal(unsigned ordinal) const;

  // The system's handle: the image base on Windows, the dlopen handle natively.
  void* native_handle() const { return handle_; }
  const std::string& path() const { return path_; }

  static constexpr bool kHasOrdinals =
#if defined(_WIN32)
      true;
#else
      false;
#endif

 private:
  void* handle_;
  std::string path_;
};

}  // namespace host
