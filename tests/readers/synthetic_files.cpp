#include "synthetic_files.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "reader_test_support.h"

namespace reader_tests {
namespace {

// Writes NUL-terminated texts one after another from a starting offset.
class TextWriter {
 public:
  TextWriter(std::vector<std::uint8_t>& bytes, std::size_t at) : bytes_(bytes), at_(at) {}
  // The offset the text went to.
  std::size_t put(const char* text) {
    const std::size_t start = at_;
    std::memcpy(bytes_.data() + at_, text, std::strlen(text) + 1);
    at_ += std::strlen(text) + 1;
    return start;
  }
  std::size_t end() const { return at_; }

 private:
  std::vector<std::uint8_t>& bytes_;
  std::size_t at_;
};

std::vector<std::uint8_t> utf16(const std::u16string& text) {
  std::vector<std::uint8_t> bytes;
  for (char16_t c : text) {
    bytes.push_back(static_cast<std::uint8_t>(c));
    bytes.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

void align4(std::vector<std::uint8_t>& bytes) {
  while (bytes.size() % 4 != 0) bytes.push_back(0);
}

// A block of a version resource: length, value length, type, key, value,
// children, each aligned to 4 bytes.
std::vector<std::uint8_t> version_block(const std::u16string& key, std::uint16_t type,
                                        const std::vector<std::uint8_t>& value,
                                        std::uint16_t value_length,
                                        const std::vector<std::vector<std::uint8_t>>& children) {
  std::vector<std::uint8_t> block(6, 0);
  const std::vector<std::uint8_t> name = utf16(key);
  block.insert(block.end(), name.begin(), name.end());
  align4(block);
  block.insert(block.end(), value.begin(), value.end());
  for (const auto& child : children) {
    align4(block);
    block.insert(block.end(), child.begin(), child.end());
  }
  put16(block, 0, static_cast<std::uint16_t>(block.size()));
  put16(block, 2, value_length);
  put16(block, 4, type);
  return block;
}

std::vector<std::uint8_t> version_string(const std::u16string& key, const std::u16string& value) {
  return version_block(key, 1, utf16(value), static_cast<std::uint16_t>(value.size() + 1), {});
}

std::vector<std::uint8_t> version_resource() {
  std::vector<std::uint8_t> fixed(52, 0);
  put32(fixed, 0, 0xFEEF04BD);
  put32(fixed, 4, 0x00010000);
  const auto table = [](const std::u16string& language, const std::u16string& version,
                        const std::u16string& description) {
    return version_block(
        language, 1, {}, 0,
        {version_string(u"FileVersion", version), version_string(u"FileDescription", description)});
  };
  const auto strings = version_block(u"StringFileInfo", 1, {}, 0,
                                     {table(u"040704B0", u"9.9.9", u"falsch"),
                                      table(u"040904B0", u"2.5.1", u"Fixture \u03A9 block")});
  const auto translations =
      version_block(u"VarFileInfo", 1, {}, 0,
                    {version_block(u"Translation", 0, {0x09, 0x04, 0xB0, 0x04}, 4, {})});
  return version_block(u"VS_VERSION_INFO", 0, fixed, 52, {strings, translations});
}

struct PeSection {
  const char* name;
  std::uint32_t virtual_size;
  std::uint32_t rva;
  std::uint32_t raw_size;
  std::uint32_t raw_offset;
  std::uint32_t characteristics;
};

}  // namespace

SyntheticPe make_pe() {
  SyntheticPe pe;
  std::vector<std::uint8_t>& b = pe.bytes;
  b.assign(0xE00, 0);
  b[0] = 'M';
  b[1] = 'Z';
  put32(b, 0x3C, 0x40);
  b[0x40] = 'P';
  b[0x41] = 'E';
  const PeSection sections[] = {
      {".text", 0x30, 0x1000, 0x200, 0x200, 0x60000020},
      {".rdata", 0x400, 0x2000, 0x400, 0x400, 0x40000040},
      {".rsrc", 0x400, 0x3000, 0x400, 0x800, 0x40000040},
      {".data", 0x200, 0x4000, 0x200, 0xC00, 0xC0000040},
  };
  // COFF header: i386, the sections, a PE32 optional header; a 32-bit DLL.
  put16(b, 0x44, 0x014C);
  put16(b, 0x46, static_cast<std::uint16_t>(std::size(sections)));
  put16(b, 0x54, 0xE0);
  put16(b, 0x56, 0x2102);
  const std::size_t optional = 0x58;
  put16(b, optional, 0x010B);
  put32(b, optional + 28, 0x10000000);  // ImageBase
  put32(b, optional + 32, 0x1000);      // SectionAlignment
  put32(b, optional + 36, 0x200);       // FileAlignment
  put32(b, optional + 56, kPeImageSize);
  put32(b, optional + 60, 0x200);  // SizeOfHeaders
  put16(b, optional + 68, 3);      // Subsystem
  put16(b, optional + 70, kPeDllCharacteristics);
  put32(b, optional + 92, 16);
  const std::size_t directories = optional + 96;
  const std::size_t section_table = optional + 0xE0;
  for (std::size_t i = 0; i < std::size(sections); ++i) {
    const std::size_t at = section_table + 40 * i;
    std::memcpy(b.data() + at, sections[i].name, std::strlen(sections[i].name));
    put32(b, at + 8, sections[i].virtual_size);
    put32(b, at + 12, sections[i].rva);
    put32(b, at + 16, sections[i].raw_size);
    put32(b, at + 20, sections[i].raw_offset);
    put32(b, at + 36, sections[i].characteristics);
  }

  // .rdata: file offset 0x400 is RVA 0x2000.
  const auto rdata = [](std::size_t rva) { return rva - 0x2000 + 0x400; };
  const auto rdata_rva = [](std::size_t offset) {
    return static_cast<std::uint32_t>(offset - 0x400 + 0x2000);
  };
  TextWriter export_texts(b, rdata(0x2060));
  const auto dll_name = rdata_rva(export_texts.put(kPeExportTableName));
  const auto alpha = rdata_rva(export_texts.put("Alpha"));
  const auto beta = rdata_rva(export_texts.put("Beta"));
  const auto forwarded = rdata_rva(export_texts.put("Forwarded"));
  const auto gamma = rdata_rva(export_texts.put("Gamma"));
  const auto target = rdata_rva(export_texts.put(kPeForwardedTo));
  const std::size_t exports = rdata(0x2000);
  put32(b, exports + 12, dll_name);
  put32(b, exports + 16, 1);  // Base
  put32(b, exports + 20, 5);  // NumberOfFunctions
  put32(b, exports + 24, 4);  // NumberOfNames
  put32(b, exports + 28, 0x2028);
  put32(b, exports + 32, 0x203C);
  put32(b, exports + 36, 0x204C);
  const std::uint32_t functions[] = {0x1000, 0x1010, 0, 0x1020, target};
  for (std::size_t i = 0; i < std::size(functions); ++i)
    put32(b, rdata(0x2028) + 4 * i, functions[i]);
  const std::uint32_t names[] = {alpha, beta, forwarded, gamma};  // sorted, as loaders search
  const std::uint16_t slots[] = {0, 1, 4, 0};
  for (std::size_t i = 0; i < std::size(names); ++i) {
    put32(b, rdata(0x203C) + 4 * i, names[i]);
    put16(b, rdata(0x204C) + 2 * i, slots[i]);
  }
  put32(b, directories + 0, 0x2000);
  put32(b, directories + 4, rdata_rva(export_texts.end()) - 0x2000);

  TextWriter import_texts(b, rdata(0x2180));
  const auto kernel32 = rdata_rva(import_texts.put("KERNEL32.dll"));
  const auto empty = rdata_rva(import_texts.put("EMPTY.dll"));
  TextWriter(b, rdata(0x2162)).put("ExitProcess");  // after its 16-bit hint
  put32(b, rdata(0x2100) + 0, 0x2140);
  put32(b, rdata(0x2100) + 12, kernel32);
  put32(b, rdata(0x2100) + 16, 0x2140);
  put32(b, rdata(0x2114) + 0, 0x2150);
  put32(b, rdata(0x2114) + 12, empty);
  put32(b, rdata(0x2114) + 16, 0x2150);
  put32(b, rdata(0x2140), 0x2160);
  put32(b, rdata(0x2144), 0x80000011);
  put32(b, directories + 8, 0x2100);
  put32(b, directories + 12, 3 * 20);
  // A delay import of RVAs, then one of the first helpers' addresses, then
  // the empty descriptor that ends them.
  TextWriter delay_texts(b, rdata(0x2260));
  const auto delayed = rdata_rva(delay_texts.put(kPeDelayLoaded[0]));
  const auto delayed_by_address = rdata_rva(delay_texts.put(kPeDelayLoaded[1]));
  put32(b, rdata(0x2200) + 0, 1);
  put32(b, rdata(0x2200) + 4, delayed);
  put32(b, rdata(0x2220) + 4, 0x10000000 + delayed_by_address);
  put32(b, directories + 13 * 8, 0x2200);
  put32(b, directories + 13 * 8 + 4, 3 * 32);
  pe.forwarder_rva = target;
  pe.rdata_end = rdata(0x2400);
  pe.rdata_last_rva = 0x23FF;

  // .rsrc: file offset 0x800 is RVA 0x3000. Type 16, ID 1, language 0x409.
  const std::size_t resources = 0x800;
  put16(b, resources + 0x0E, 1);
  put32(b, resources + 0x10, 16);
  put32(b, resources + 0x14, 0x80000018);
  put16(b, resources + 0x18 + 0x0E, 1);
  put32(b, resources + 0x28, 1);
  put32(b, resources + 0x2C, 0x80000030);
  put16(b, resources + 0x30 + 0x0E, 1);
  put32(b, resources + 0x40, 0x409);
  put32(b, resources + 0x44, 0x48);
  const std::vector<std::uint8_t> version = version_resource();
  put32(b, resources + 0x48, 0x3058);
  put32(b, resources + 0x4C, static_cast<std::uint32_t>(version.size()));
  std::copy(version.begin(), version.end(), b.begin() + resources + 0x58);
  put32(b, directories + 16, 0x3000);
  put32(b, directories + 20, static_cast<std::uint32_t>(0x58 + version.size()));
  // The English table's FileVersion: the second block of that key.
  const std::vector<std::uint8_t> key = utf16(u"FileVersion");
  auto found = std::search(b.begin() + resources, b.end(), key.begin(), key.end());
  found = std::search(found + 1, b.end(), key.begin(), key.end());
  pe.file_version_block = static_cast<std::size_t>(found - b.begin()) - 6;
  return pe;
}

SyntheticElf make_elf(const ElfOptions& options) {
  SyntheticElf elf;
  std::vector<std::uint8_t>& b = elf.bytes;
  b.assign(kElfImageSize, 0);
  const std::uint8_t identification[] = {0x7F, 'E', 'L', 'F', 2, 1, 1};
  std::copy(std::begin(identification), std::end(identification), b.begin());
  put16(b, 16, 3);   // a shared object
  put16(b, 18, 62);  // x86-64
  put32(b, 20, 1);
  put64(b, 32, 64);
  put64(b, 40, 0x2100);
  put16(b, 52, 64);
  put16(b, 54, 56);
  put16(b, 58, 64);
  put16(b, 60, 2);

  elf.strings = 0x500;
  TextWriter texts(b, elf.strings + 1);
  const auto name = [&](const char* text) { return texts.put(text) - elf.strings; };
  const std::size_t libc = name("libc.so.6");
  const std::size_t libm = name("libm.so.6");
  const std::size_t soname = name(kElfSoname);
  struct Symbol {
    std::size_t name;
    std::uint8_t info;
    std::uint8_t other;
    std::uint16_t section;
    std::uint64_t value;
  };
  const Symbol symbols[] = {
      {0, 0, 0, 0, 0},
      {name("Alpha"), 0x12, 0, 5, 0x1000},
      {name("Beta"), 0x21, 0, 6, 0x2100},
      {name("local_helper"), 0x02, 0, 5, 0x1010},
      {name("untyped"), 0x10, 0, 5, 0x1020},
      {name("puts"), 0x12, 0, 0, 0},
      {name("Protected"), 0x12, 3, 5, 0x1030},
      {name("Hidden"), 0x12, 2, 5, 0x1040},
  };
  elf.hidden_name = symbols[7].name;
  elf.string_table_size = texts.end() - elf.strings;
  elf.symbols = 0x300;
  for (std::size_t i = 0; i < std::size(symbols); ++i) {
    const std::size_t at = elf.symbols + 24 * i;
    put32(b, at, static_cast<std::uint32_t>(symbols[i].name));
    b[at + 4] = symbols[i].info;
    b[at + 5] = symbols[i].other;
    put16(b, at + 6, symbols[i].section);
    put64(b, at + 8, symbols[i].value);
  }

  // One bucket holding every symbol after the null one.
  const bool sysv_hash =
      options.count == SymbolCount::sysv_hash || options.count == SymbolCount::both_hashes;
  const bool gnu_hash =
      options.count == SymbolCount::gnu_hash || options.count == SymbolCount::both_hashes;
  if (sysv_hash) {
    put32(b, 0x200, 1);
    put32(b, 0x204, kElfSymbolCount);
    put32(b, 0x208, 1);
    for (std::uint32_t i = 1; i + 1 < kElfSymbolCount; ++i) put32(b, 0x20C + 4 * i, i + 1);
  }
  if (gnu_hash) {
    // At the end of the first segment's bytes, so that a chain that never
    // ends runs out of the segment.
    elf.gnu_hash = 0x7C0;
    put32(b, 0x7C0, 1);
    put32(b, 0x7C4, 1);
    put32(b, 0x7C8, 1);
    put32(b, 0x7CC, 6);
    put64(b, 0x7D0, ~std::uint64_t{0});
    put32(b, 0x7D8, 1);
    for (std::uint32_t i = 1; i < kElfSymbolCount; ++i) {
      put32(b, 0x7DC + 4 * (i - 1), i + 1 == kElfSymbolCount ? 3 : 2);
    }
  }

  std::vector<std::pair<std::uint64_t, std::uint64_t>> dynamic = {
      {1, libc}, {1, libm}, {14, soname}};
  if (sysv_hash) dynamic.emplace_back(4, 0x200);
  if (gnu_hash) dynamic.emplace_back(0x6FFFFEF5, 0x7C0);
  dynamic.insert(dynamic.end(),
                 {{5, elf.strings}, {10, elf.string_table_size}, {6, elf.symbols}, {11, 24}});
  dynamic.emplace_back(30, (options.bind_now ? 0x8 : 0) | (options.text_relocations ? 0x4 : 0));
  dynamic.emplace_back(0x6FFFFFFB, options.bind_now ? 1 : 0);
  dynamic.emplace_back(0, 0);
  for (std::size_t i = 0; i < dynamic.size(); ++i) {
    put64(b, 0x2000 + 16 * i, dynamic[i].first);
    put64(b, 0x2000 + 16 * i + 8, dynamic[i].second);
  }

  struct Segment {
    std::uint32_t type;
    std::uint32_t flags;
    std::uint64_t offset;
    std::uint64_t file_size;
    std::uint64_t memory_size;
  };
  std::vector<Segment> segments = {
      {1, 4, 0, 0x800, 0x800},
      {1, 5, 0x1000, 0x100, 0x100},
      {1, 6, 0x2000, 0x100, 0x200},
      {2, 6, 0x2000, 16 * dynamic.size(), 16 * dynamic.size()},
  };
  if (options.stack_segment) {
    segments.push_back({0x6474E551, options.executable_stack ? 7u : 6u, 0, 0, 0});
  }
  if (options.relro) segments.push_back({0x6474E552, 4, 0x2000, 0x100, 0x200});
  put16(b, 56, static_cast<std::uint16_t>(segments.size()));
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const std::size_t at = 64 + 56 * i;
    put32(b, at, segments[i].type);
    put32(b, at + 4, segments[i].flags);
    put64(b, at + 8, segments[i].offset);
    put64(b, at + 16, segments[i].offset);  // p_vaddr: as in the file
    put64(b, at + 24, segments[i].offset);
    put64(b, at + 32, segments[i].file_size);
    put64(b, at + 40, segments[i].memory_size);
    put64(b, at + 48, segments[i].type == 1 ? 0x1000 : 8);
  }

  // Section headers: the null one and the dynamic symbol table.
  put32(b, 0x2140 + 4, 11);
  put64(b, 0x2140 + 16, elf.symbols);
  put64(b, 0x2140 + 24, elf.symbols);
  put64(b, 0x2140 + 32, 24 * kElfSymbolCount);
  put64(b, 0x2140 + 56, 24);
  return elf;
}

}  // namespace reader_tests
