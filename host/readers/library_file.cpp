#include "library_file.h"

#include <stdexcept>

#include "byte_source.h"
#include "elf.h"
#include "library_reader.h"
#include "pe.h"

namespace host {
namespace {

#if defined(_WIN32)
constexpr readers::FileKind kOwnKind = readers::FileKind::pe;
constexpr std::uint16_t kOwnMachine = readers::kPeMachineI386;
constexpr char kOwnLibraries[] = "32-bit x86 Windows DLLs";
#else
constexpr readers::FileKind kOwnKind = readers::FileKind::elf;
constexpr std::uint16_t kOwnMachine = readers::kElfMachineX8664;
constexpr char kOwnLibraries[] = "x86-64 Linux shared objects";
#endif

[[noreturn]] void refuse(const std::string& path, const std::string& reason) {
  throw std::runtime_error(path + ": " + reason);
}

}  // namespace

void require_loadable_library(const std::string& path) {
  require_loadable_library(readers::FileBytes(path));  // refuses what is no regular file
}

void require_loadable_library(const readers::ByteSource& file) {
  const std::string& path = file.name();
  const readers::FileIdentity identity = readers::identify(file);
  if (identity.kind == readers::FileKind::other) {
    refuse(path, "is not a shared library (neither a Windows DLL nor an ELF shared object)");
  }
  if (identity.kind == readers::FileKind::ms_dos)
    refuse(path, "is an MS-DOS program, not a library");
  const bool windows = identity.kind == readers::FileKind::pe;
  const std::string what =
      (windows ? "a Windows " : "an ELF ") +
      std::string(identity.library ? "library" : "file that is not a library") + " for " +
      (windows ? readers::pe_machine_name(identity.machine)
               : readers::elf_machine_name(identity.machine));
  if (identity.kind != kOwnKind || identity.machine != kOwnMachine || !identity.library) {
    refuse(path, "is " + what + "; this program loads " + kOwnLibraries);
  }
}

}  // namespace host
