#include "loader.h"

#include <dlfcn.h>

#include <stdexcept>

#include "readers/library_file.h"

namespace host {

LoadedModule::LoadedModule(const std::string& path) : path_(path) {
  require_loadable_library(path);
  // A path without a slash would make dlopen search the library path.
  const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
  handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    throw std::runtime_error("cannot load " + path + ": " + dlerror());
  }
}

LoadedModule::~LoadedModule() { dlclose(handle_); }

const void* LoadedModule::find_by_name(const char* name) const { return dlsym(handle_, name); }

const void* LoadedModule::find_by_ordinal(unsigned) const { return nullptr; }

}  // namespace host
