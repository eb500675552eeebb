#include "loader.h"

#include <dlfcn.h>

#include <algorithm>
#include <iterator>
#include <stdexcept>

#include "readers/library_file.h"

namespace host {

LoadedModule::LoadedModule(const std::string& path)
    : LoadedModule(std::make_shared<const readers::FileBytes>(path)) {}

LoadedModule::LoadedModule(std::shared_ptr<const readers::FileBytes> file)
    : file_(std::move(file)) {
  require_loadable_library(*file_);
  // Through the descriptor: the inode loaded is the one that was read, even
  // if the path names another file by now.
  const std::string through = "/proc/self/fd/" + std::to_string(file_->descriptor());
  handle_ = dlopen(through.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    // The loader's reason names the descriptor; the file has a name.
    std::string reason = dlerror();
    for (std::size_t at; (at = reason.find(through)) != std::string::npos;)
      reason.replace(at, through.size(), file_->name());
    throw std::runtime_error("cannot load " + file_->name() + ": " + reason);
  }
}

LoadedModule::~LoadedModule() { dlclose(handle_); }

const void* LoadedModule::find_by_name(const char* name) const { return dlsym(handle_, name); }

const void* LoadedModule::find_by_ordinal(unsigned) const { return nullptr; }

bool LoadedModule::system_library(const std::string& name, const std::string&) {
  // glibc's, GCC's and Clang's runtimes as their links name them: each is
  // the one the process already has, or the system's.
  static const char* const kRuntimes[] = {
      "libc.so.6",      "libm.so.6",      "libpthread.so.0",     "libdl.so.2",
      "librt.so.1",     "libgcc_s.so.1",  "libstdc++.so.6",      "libc++.so.1",
      "libc++abi.so.1", "libunwind.so.1", "ld-linux-x86-64.so.2"};
  return std::find(std::begin(kRuntimes), std::end(kRuntimes), name) != std::end(kRuntimes);
}

}  // namespace host
