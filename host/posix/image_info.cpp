// The library's ELF file read through <elf.h>: dynamic symbols, dynamic
// section and program headers. The mapped range comes from the loader.
#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "block_contract.h"
#include "image_info.h"

namespace host {
namespace {

template <typename T>
const T* at(const std::string& file, std::size_t offset, std::size_t count = 1) {
  if (offset > file.size() || (file.size() - offset) / sizeof(T) < count) return nullptr;
  return reinterpret_cast<const T*>(file.data() + offset);
}

}  // namespace

ImageInfo read_image_info(const LoadedModule& module) {
  std::ifstream stream(module.path(), std::ios::binary);
  const std::string file((std::istreambuf_iterator<char>(stream)),
                         std::istreambuf_iterator<char>());
  const auto fail = [&](const char* what) {
    return std::runtime_error(module.path() + ": " + what);
  };
  const auto* header = at<Elf64_Ehdr>(file, 0);
  if (header == nullptr || header->e_ident[EI_CLASS] != ELFCLASS64) throw fail("not an ELF64 file");
  const auto* sections = at<Elf64_Shdr>(file, header->e_shoff, header->e_shnum);
  const auto* segments = at<Elf64_Phdr>(file, header->e_phoff, header->e_phnum);
  if (sections == nullptr || segments == nullptr) throw fail("truncated ELF headers");

  ImageInfo info;
  info.format = "ELF64";
  link_map* map = nullptr;
  if (dlinfo(module.native_handle(), RTLD_DI_LINKMAP, &map) != 0) throw fail("no link map");

  // A writable segment that RELRO covers is read-only once loaded.
  const Elf64_Phdr* relro = nullptr;
  for (int i = 0; i < header->e_phnum; ++i) {
    if (segments[i].p_type == PT_GNU_RELRO) relro = &segments[i];
  }
  const auto read_only_after_load = [&](const Elf64_Phdr& segment) {
    return relro != nullptr && segment.p_vaddr >= relro->p_vaddr &&
           segment.p_vaddr + segment.p_memsz <= relro->p_vaddr + relro->p_memsz;
  };
  for (int i = 0; i < header->e_phnum; ++i) {
    const Elf64_Phdr& segment = segments[i];
    if (segment.p_type == PT_LOAD) {
      const std::uintptr_t begin = map->l_addr + segment.p_vaddr;
      if (info.image_begin == 0 || begin < info.image_begin) info.image_begin = begin;
      info.image_end = std::max<std::uintptr_t>(info.image_end, begin + segment.p_memsz);
      info.sections.push_back({"LOAD segment " + std::to_string(info.sections.size()),
                               (segment.p_flags & PF_W) != 0 && !read_only_after_load(segment),
                               (segment.p_flags & PF_X) != 0});
    }
    if (segment.p_type == PT_GNU_STACK) info.executable_stack = (segment.p_flags & PF_X) != 0;
  }

  bool bind_now = false;
  for (int i = 0; i < header->e_shnum; ++i) {
    const Elf64_Shdr& section = sections[i];
    if (section.sh_type != SHT_DYNSYM && section.sh_type != SHT_DYNAMIC) continue;
    if (section.sh_link >= header->e_shnum) throw fail("bad string table link");
    const Elf64_Shdr& strings = sections[section.sh_link];
    const auto text_at = [&](std::size_t offset) {
      return offset < strings.sh_size ? std::string(file.c_str() + strings.sh_offset + offset)
                                      : std::string();
    };
    if (section.sh_type == SHT_DYNSYM) {
      const auto* symbols =
          at<Elf64_Sym>(file, section.sh_offset, section.sh_size / sizeof(Elf64_Sym));
      for (std::size_t s = 1; symbols != nullptr && s < section.sh_size / sizeof(Elf64_Sym); ++s) {
        const Elf64_Sym& symbol = symbols[s];
        if (ELF64_ST_BIND(symbol.st_info) == STB_LOCAL) continue;
        if (symbol.st_shndx == SHN_UNDEF) {
          info.imports.push_back(text_at(symbol.st_name));
        } else if (ELF64_ST_VISIBILITY(symbol.st_other) == STV_DEFAULT) {
          info.exports.push_back({text_at(symbol.st_name), 0, map->l_addr + symbol.st_value});
        }
      }
    } else {
      const auto* entries =
          at<Elf64_Dyn>(file, section.sh_offset, section.sh_size / sizeof(Elf64_Dyn));
      for (std::size_t d = 0; entries != nullptr && entries[d].d_tag != DT_NULL; ++d) {
        const Elf64_Dyn& entry = entries[d];
        if (entry.d_tag == DT_NEEDED) info.imports.push_back(text_at(entry.d_un.d_val));
        if (entry.d_tag == DT_SONAME) info.export_table_name = text_at(entry.d_un.d_val);
        if (entry.d_tag == DT_TEXTREL) info.text_relocations = true;
        if (entry.d_tag == DT_FLAGS && (entry.d_un.d_val & DF_TEXTREL))
          info.text_relocations = true;
        if (entry.d_tag == DT_FLAGS && (entry.d_un.d_val & DF_BIND_NOW)) bind_now = true;
        if (entry.d_tag == DT_FLAGS_1 && (entry.d_un.d_val & DF_1_NOW)) bind_now = true;
      }
    }
  }
  info.full_relro = relro != nullptr && bind_now;
  // ELF has no ordinals: list the contract's exports in ordinal order, others after.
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

}  // namespace host
