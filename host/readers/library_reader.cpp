#include "library_reader.h"

#include <algorithm>
#include <iterator>

#include "block_contract.h"
#include "elf.h"
#include "pe.h"

namespace host::readers {
namespace {

bool starts_with(const ByteSource& file, std::initializer_list<std::uint8_t> magic) {
  if (file.size() < magic.size()) return false;
  std::uint8_t start[4] = {};
  file.read(0, std::span(start, magic.size()), "magic");
  return std::equal(magic.begin(), magic.end(), start);
}

bool is_pe(const ByteSource& file) { return starts_with(file, {'M', 'Z'}); }
bool is_elf(const ByteSource& file) { return starts_with(file, {0x7F, 'E', 'L', 'F'}); }

}  // namespace

FileIdentity identify(const ByteSource& file) {
  FileIdentity identity;
  if (is_pe(file) && file.size() >= 64) {
    const std::optional<PeHeaders> headers = read_pe_headers(file);
    if (!headers) {
      identity.kind = FileKind::ms_dos;
      return identity;
    }
    identity.kind = FileKind::pe;
    identity.machine = headers->machine;
    identity.library = headers->is_dll();
  } else if (is_elf(file) && file.size() >= 20) {
    const ElfHeader header = read_elf_header(file);
    identity.kind = FileKind::elf;
    identity.machine = header.machine;
    identity.library = header.is_shared_object();
  }
  return identity;
}

ImageInfo read_library(const ByteSource& file) {
  if (is_pe(file)) return read_pe(file);
  if (!is_elf(file)) {
    file.fail("is not a shared library (neither a Windows DLL nor an ELF shared object)");
  }
  ImageInfo info = read_elf(file);
  const auto rank = [](const ExportEntry& entry) -> std::size_t {
    for (const block::ExportedFunction& known : block::kExports) {
      if (entry.name == known.name) return known.ordinal;
    }
    return std::size(block::kExports) + 1u;
  };
  std::stable_sort(info.exports.begin(), info.exports.end(),
                   [&](const ExportEntry& a, const ExportEntry& b) { return rank(a) < rank(b); });
  return info;
}

}  // namespace host::readers

namespace host {

ImageInfo read_library_file(const std::string& path) {
  const readers::FileBytes file(path);
  return readers::read_library(file);
}

}  // namespace host
