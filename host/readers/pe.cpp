#include "pe.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "little_endian.h"

namespace host::readers {
namespace {

constexpr std::uint32_t kPeSignature = 0x00004550;  // "PE\0\0"
constexpr std::uint64_t kDosHeaderSize = 64;
constexpr std::uint64_t kLfanewAt = 0x3C;
constexpr std::uint64_t kCoffHeaderSize = 20;  // after the signature
constexpr std::uint64_t kSectionHeaderSize = 40;
// PE32 optional header: the fields read, and where the data directories start.
constexpr std::size_t kEntryPointAt = 16;
constexpr std::size_t kImageBaseAt = 28;
constexpr std::size_t kSectionAlignmentAt = 32;
constexpr std::size_t kFileAlignmentAt = 36;
constexpr std::size_t kSizeOfImageAt = 56;
constexpr std::size_t kSizeOfHeadersAt = 60;
constexpr std::size_t kSubsystemVersionAt = 48;
constexpr std::size_t kWin32VersionValueAt = 52;
constexpr std::size_t kSubsystemAt = 68;
constexpr std::size_t kDllCharacteristicsAt = 70;
constexpr std::size_t kRvaAndSizesCountAt = 92;
constexpr std::size_t kDirectoriesAt = 96;
constexpr std::uint32_t kMostDirectories = PeLayout::kMostDirectories;
constexpr std::size_t kExportDirectory = 0;
constexpr std::size_t kImportDirectory = 1;
constexpr std::size_t kResourceDirectory = 2;
constexpr std::size_t kTlsDirectory = 9;
constexpr std::size_t kDelayImportDirectory = 13;
constexpr std::uint64_t kDelayDescriptorSize = 32;
constexpr std::uint32_t kDelayRvaBased = 1;  // the attribute of a descriptor of RVAs, not VAs
constexpr std::uint32_t kSectionExecutable = 0x20000000;
constexpr std::uint32_t kSectionWritable = 0x80000000;
constexpr std::uint64_t kMostOrdinals = 0x10000;  // ordinals are 16 bits
constexpr std::uint64_t kExportDirectorySize = 40;
constexpr std::uint64_t kImportDescriptorSize = 20;
constexpr std::uint32_t kImportByOrdinal = 0x80000000;
constexpr std::uint32_t kResourceSubdirectory = 0x80000000;
constexpr std::uint32_t kResourceNamed = 0x80000000;
constexpr std::uint32_t kVersionResourceType = 16;
constexpr std::uint32_t kVersionResourceId = 1;  // the one a file's properties show
constexpr std::uint16_t kVersionTextValue = 1;

// The entry points that are known by their instructions, each byte given
// or any (an address, a call's displacement), and all of it the routine.
constexpr int kAny = -1;
// What GCC and Clang make of a DllMain that returns TRUE: mov eax, 1; ret 0Ch.
constexpr int kReturnsTrue[] = {0xB8, 0x01, 0x00, 0x00, 0x00, 0xC2, 0x0C, 0x00};
// Free Pascal's System unit: it notes that it is a library and the three
// parameters, then runs its own start-up, which runs the main block.
constexpr int kFreePascalStart[] = {
    0x55, 0x89, 0xE5,                                // push ebp; mov ebp, esp
    0xC6, 0x05, kAny, kAny, kAny, kAny, 0x01,        // mov byte [IsLibrary], 1
    0x8B, 0x45, 0x08, 0xA3, kAny, kAny, kAny, kAny,  // the instance
    0x8B, 0x45, 0x0C, 0xA3, kAny, kAny, kAny, kAny,  // the reason
    0x8B, 0x45, 0x10, 0xA3, kAny, kAny, kAny, kAny,  // the reserved parameter
    0xE8, kAny, kAny, kAny, kAny,                    // call
    0xB8, kAny, kAny, kAny, kAny,                    // mov eax, the entry table
    0xE8, kAny, kAny, kAny, kAny,                    // call
    0x89, 0xEC, 0x5D, 0xC2, 0x0C, 0x00};             // mov esp, ebp; pop ebp; ret 0Ch
template <std::size_t size>
bool code_is(const std::vector<std::uint8_t>& code, const int (&pattern)[size]) {
  if (code.size() < size) return false;
  for (std::size_t i = 0; i < size; ++i) {
    if (pattern[i] != kAny && code[i] != pattern[i]) return false;
  }
  return true;
}

// UTF-16 text of the version resource as UTF-8 (a lone surrogate as U+FFFD).
std::string utf8_of(const std::u16string& text) {
  std::string result;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint32_t code = text[i];
    if (code >= 0xD800 && code < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] < 0xE000) {
      code = 0x10000 + ((code - 0xD800) << 10) + (text[++i] - 0xDC00u);
    } else if (code >= 0xD800 && code < 0xE000) {
      code = 0xFFFD;
    }
    if (code < 0x80) {
      result += static_cast<char>(code);
    } else if (code < 0x800) {
      result += static_cast<char>(0xC0 | code >> 6);
      result += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      result += static_cast<char>(0xE0 | code >> 12);
      result += static_cast<char>(0x80 | (code >> 6 & 0x3F));
      result += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      result += static_cast<char>(0xF0 | code >> 18);
      result += static_cast<char>(0x80 | (code >> 12 & 0x3F));
      result += static_cast<char>(0x80 | (code >> 6 & 0x3F));
      result += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return result;
}

bool same_key(const std::u16string& key, const char* ascii) {
  const std::size_t length = std::strlen(ascii);
  if (key.size() != length) return false;
  for (std::size_t i = 0; i < length; ++i) {
    const auto lower = [](std::uint32_t c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
    if (lower(key[i]) != lower(static_cast<unsigned char>(ascii[i]))) return false;
  }
  return true;
}

// One block of the version resource's tree (VS_VERSIONINFO, StringFileInfo,
// a string table, a string), bounded by its parent.
struct VersionBlock {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::u16string key;
  std::size_t value_at = 0;
  std::size_t value_length = 0;  // in bytes
  std::size_t children_at = 0;
};

class PeReader {
 public:
  explicit PeReader(const ByteSource& file) : file_(file), tally_(file) {}

  ImageInfo read() {
    ImageInfo info;
    info.format = "PE32";
    read_headers(info);
    read_exports(info);
    read_imports(info);
    read_delay_imports(info);
    read_version(info);
    read_entry_point(info);
    return info;
  }

  PeLayout read_layout() {
    ImageInfo info;
    read_headers(info);
    return std::move(layout_);
  }

 private:
  void read_headers(ImageInfo& info) {
    const std::optional<PeHeaders> headers = read_pe_headers(file_);
    if (!headers) {
      file_.fail("is an MS-DOS program, not a library (no PE signature at e_lfanew " +
                 hex(file_.u32(kLfanewAt, "e_lfanew")) + ")");
    }
    if (headers->machine != kPeMachineI386 || headers->optional_magic != kPe32Magic) {
      const std::string kind = headers->optional_magic == kPe32PlusMagic ? "PE32+"
                               : headers->optional_magic == kPe32Magic
                                   ? "PE32"
                                   : "optional header magic " + hex(headers->optional_magic);
      file_.fail("is a Windows " +
                 std::string(headers->is_dll() ? "library" : "file that is not a library") +
                 " for " + pe_machine_name(headers->machine) + " (" + kind +
                 "); only PE32 for 32-bit x86 is read");
    }
    layout_.headers = *headers;
    const std::uint64_t optional_at = headers->nt_offset + 4 + kCoffHeaderSize;
    read_optional_header(info, optional_at);
    read_section_table(info, optional_at + headers->optional_header_size);
    // Overlapping sections would make an RVA ambiguous.
    if (const auto overlap = layout_.index()) {
      file_.fail("sections " + overlap->first->name + " and " + overlap->second->name +
                 " overlap in memory");
    }
  }

  void read_optional_header(ImageInfo& info, std::uint64_t optional_at) {
    const PeHeaders& headers = layout_.headers;
    if (headers.optional_header_size < kDirectoriesAt) {
      file_.fail("its optional header of " + std::to_string(headers.optional_header_size) +
                 " bytes is shorter than the " + std::to_string(kDirectoriesAt) + " of PE32");
    }
    const std::vector<std::uint8_t> optional =
        file_.bytes(optional_at,
                    std::min<std::uint64_t>(headers.optional_header_size,
                                            kDirectoriesAt + 8 * kMostDirectories),
                    "optional header");
    layout_.image_base = le32(optional, kImageBaseAt);
    layout_.section_alignment = le32(optional, kSectionAlignmentAt);
    layout_.file_alignment = le32(optional, kFileAlignmentAt);
    layout_.size_of_image = le32(optional, kSizeOfImageAt);
    layout_.size_of_headers = le32(optional, kSizeOfHeadersAt);
    layout_.dll_characteristics = le16(optional, kDllCharacteristicsAt);
    layout_.entry_point = le32(optional, kEntryPointAt);
    layout_.major_subsystem_version = le16(optional, kSubsystemVersionAt);
    layout_.minor_subsystem_version = le16(optional, kSubsystemVersionAt + 2);
    layout_.win32_version_value = le32(optional, kWin32VersionValueAt);
    layout_.subsystem = le16(optional, kSubsystemAt);
    info.image_size = layout_.size_of_image;
    info.dll_characteristics = layout_.dll_characteristics;
    const std::uint32_t directory_count = le32(optional, kRvaAndSizesCountAt);
    layout_.directory_count = directory_count;
    const std::uint32_t used = std::min(directory_count, kMostDirectories);
    if (kDirectoriesAt + 8 * used > optional.size()) {
      file_.fail("NumberOfRvaAndSizes " + std::to_string(directory_count) +
                 " does not fit its optional header of " +
                 std::to_string(headers.optional_header_size) + " bytes");
    }
    for (std::uint32_t i = 0; i < used; ++i) {
      layout_.directories[i] = {le32(optional, kDirectoriesAt + 8 * i),
                                le32(optional, kDirectoriesAt + 8 * i + 4)};
    }
    info.tls_directory =
        layout_.directories[kTlsDirectory].rva != 0 && layout_.directories[kTlsDirectory].size != 0;
  }

  void read_section_table(ImageInfo& info, std::uint64_t table_at) {
    const PeHeaders& headers = layout_.headers;
    const std::vector<std::uint8_t> table =
        file_.bytes(table_at, headers.section_count * kSectionHeaderSize,
                    "section table of NumberOfSections " + std::to_string(headers.section_count));
    layout_.section_table_end = table_at + table.size();
    for (std::size_t i = 0; i < headers.section_count; ++i) {
      const std::size_t at = i * kSectionHeaderSize;
      const char* name = reinterpret_cast<const char*>(table.data() + at);
      PeSection section;
      section.name.assign(name, std::find(name, name + 8, '\0'));  // NUL-padded, or all 8
      section.virtual_size = le32(table, at + 8);
      section.virtual_address = le32(table, at + 12);
      section.raw_size = le32(table, at + 16);
      section.raw_offset = le32(table, at + 20);
      section.characteristics = le32(table, at + 36);
      if (section.raw_size != 0 && !fits(section.raw_offset, section.raw_size, file_.size())) {
        file_.fail("section " + section.name + ": its " + std::to_string(section.raw_size) +
                   " bytes at offset " + hex(section.raw_offset) +
                   " run past the end of the file (" + std::to_string(file_.size()) + " bytes)");
      }
      tally_.entry("sections");
      info.sections.push_back({tally_.text(section.name),
                               (section.characteristics & kSectionWritable) != 0,
                               (section.characteristics & kSectionExecutable) != 0,
                               section.virtual_address, section.memory_extent()});
      layout_.sections.push_back(std::move(section));
    }
  }

  bool in_memory(std::uint64_t rva) const { return layout_.section_of(rva) != nullptr; }

  // `size` bytes at `rva`, all in the file bytes of one section.
  PePlace place(std::uint64_t rva, std::uint64_t size, const std::string& what) const {
    const std::optional<PePlace> found = layout_.locate(rva);
    if (!found) {
      file_.fail(what + " RVA " + hex(rva) +
                 (in_memory(rva) ? " is in a section's zero-filled part, not in the file"
                                 : " is outside every section"));
    }
    if (size > found->room) {
      file_.fail(what + " (" + std::to_string(size) + " bytes at RVA " + hex(rva) +
                 ") runs past the end of section " + found->section->name);
    }
    return *found;
  }

  std::vector<std::uint8_t> table(std::uint64_t rva, std::uint64_t size,
                                  const std::string& what) const {
    return file_.bytes(place(rva, size, what).offset, size, what);
  }

  std::uint32_t u32_at(std::uint64_t rva, const std::string& what) const {
    return file_.u32(place(rva, 4, what).offset, what);
  }

  // A NUL-terminated name inside the section its RVA falls in.
  std::string name_at(std::uint64_t rva, const std::string& what) {
    const PePlace found = place(rva, 1, what);
    return tally_.text(file_.text(found.offset, found.offset + found.room,
                                  what + " at RVA " + hex(rva), "section " + found.section->name));
  }

  // A data directory's bytes, which must lie in one section.
  std::optional<PeDirectory> directory(std::size_t entry, const char* what) const {
    const PeDirectory& found = layout_.directories[entry];
    if (found.size == 0) return std::nullopt;
    place(found.rva, found.size, std::string(what) + " directory");
    return found;
  }

  void read_exports(ImageInfo& info) {
    const std::optional<PeDirectory> exports = directory(kExportDirectory, "export");
    if (!exports) return;
    const std::vector<std::uint8_t> header =
        table(exports->rva, kExportDirectorySize, "export directory");
    const std::uint32_t name = le32(header, 12);
    const std::uint32_t base = le32(header, 16);
    const std::uint32_t function_count = le32(header, 20);
    const std::uint32_t name_count = le32(header, 24);
    const std::uint32_t functions_rva = le32(header, 28);
    const std::uint32_t names_rva = le32(header, 32);
    const std::uint32_t name_ordinals_rva = le32(header, 36);
    if (name != 0) info.export_table_name = name_at(name, "export table name");
    if (function_count > kMostOrdinals) {
      file_.fail("export table: NumberOfFunctions " + std::to_string(function_count) +
                 " is more than the 65536 ordinals there are");
    }
    if (name_count > kMostOrdinals) {
      file_.fail("export table: NumberOfNames " + std::to_string(name_count) +
                 " is more than the 65536 ordinals there are");
    }
    if (function_count != 0 && base > kMostOrdinals - function_count) {
      file_.fail("export table: ordinal base " + std::to_string(base) + " and " +
                 std::to_string(function_count) + " functions give ordinals beyond 65535");
    }
    const std::vector<std::uint8_t> functions =
        function_count == 0 ? std::vector<std::uint8_t>()
                            : table(functions_rva, 4ull * function_count, "export address table");
    std::vector<std::uint8_t> names;
    std::vector<std::uint8_t> name_ordinals;
    if (name_count != 0) {
      names = table(names_rva, 4ull * name_count, "export name table");
      name_ordinals = table(name_ordinals_rva, 2ull * name_count, "export ordinal table");
    }
    // Each name by the slot it names, in the name table's order.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> slot_names;
    for (std::uint32_t i = 0; i < name_count; ++i) {
      const std::uint16_t slot = le16(name_ordinals, 2 * i);
      if (slot >= function_count) {
        file_.fail("export name " + std::to_string(i) + " names slot " + std::to_string(slot) +
                   " of an address table of " + std::to_string(function_count));
      }
      slot_names.emplace_back(slot, i);
    }
    std::stable_sort(slot_names.begin(), slot_names.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    auto named = slot_names.begin();
    for (std::uint32_t slot = 0; slot < function_count; ++slot) {
      const std::uint32_t rva = le32(functions, 4 * slot);
      const bool used = rva != 0;  // else an unused ordinal
      ExportEntry entry;
      entry.ordinal = base + slot;
      entry.rva = rva;
      entry.forwarder = rva >= exports->rva && rva - exports->rva < exports->size;
      const std::string what = "export ordinal " + std::to_string(entry.ordinal);
      if (used && entry.forwarder) {
        entry.forwarded_to = name_at(rva, "forwarder of " + what);
        // A forwarder names "LIBRARY.Function"; an empty one names nothing.
        if (entry.forwarded_to.empty()) file_.fail("the forwarder of " + what + " is empty");
      } else if (used && !in_memory(rva)) {
        file_.fail(what + " RVA " + hex(rva) + " is outside every section");
      }
      bool any_name = false;
      for (; named != slot_names.end() && named->first == slot; ++named) {
        if (!used) continue;
        any_name = true;
        entry.name = name_at(le32(names, 4 * named->second), "export name");
        tally_.entry("exports");
        info.exports.push_back(entry);
      }
      if (used && !any_name) {
        tally_.entry("exports");
        info.exports.push_back(entry);
      }
    }
  }

  // Read as code: the few routines known by their instructions, or the
  // library's own.
  void read_entry_point(ImageInfo& info) {
    info.entry_point_rva = layout_.entry_point;
    if (layout_.entry_point == 0) return;
    info.entry_point = ImageInfo::EntryPoint::library_own;
    const std::optional<PePlace> found = layout_.locate(layout_.entry_point);
    if (!found) return;
    const std::vector<std::uint8_t> code =
        file_.bytes(found->offset, std::min<std::uint64_t>(found->room, sizeof kFreePascalStart),
                    "entry point");
    if (code_is(code, kReturnsTrue)) {
      info.entry_point = ImageInfo::EntryPoint::returns_true;
    } else if (code_is(code, kFreePascalStart)) {
      info.entry_point = ImageInfo::EntryPoint::free_pascal;
    }
  }

  void read_imports(ImageInfo& info) {
    const std::optional<PeDirectory> imports = directory(kImportDirectory, "import");
    if (!imports) return;
    for (std::uint64_t index = 0;; ++index) {
      const std::string what = "import descriptor " + std::to_string(index);
      const std::vector<std::uint8_t> descriptor =
          table(imports->rva + index * kImportDescriptorSize, kImportDescriptorSize, what);
      const std::uint32_t name = le32(descriptor, 12);
      if (name == 0) return;  // the descriptor that ends the list
      const std::string library = name_at(name, "library name of " + what);
      info.needed_libraries.push_back(library);
      const std::uint32_t lookup = le32(descriptor, 0) != 0 ? le32(descriptor, 0)  // by name
                                                            : le32(descriptor, 16);
      bool any = false;
      for (std::uint64_t slot = 0; lookup != 0; ++slot) {
        const std::uint32_t thunk = u32_at(lookup + 4 * slot, "import lookup table of " + library);
        if (thunk == 0) break;
        any = true;
        tally_.entry("imports");
        if ((thunk & kImportByOrdinal) != 0) {
          info.imports.push_back(tally_.text(library + "!#" + std::to_string(thunk & 0xFFFF)));
        } else {
          // A 16-bit hint, then the name.
          const std::string symbol = name_at(thunk + 2ull, "import name of " + library);
          info.imports.push_back(tally_.text(library + "!" + symbol));
        }
      }
      if (!any) {
        tally_.entry("imports");
        info.imports.push_back(library);
      }
    }
  }

  void read_delay_imports(ImageInfo& info) {
    const std::optional<PeDirectory> imports = directory(kDelayImportDirectory, "delay import");
    if (!imports) return;
    for (std::uint64_t index = 0;; ++index) {
      const std::string what = "delay import descriptor " + std::to_string(index);
      const std::vector<std::uint8_t> descriptor =
          table(imports->rva + index * kDelayDescriptorSize, kDelayDescriptorSize, what);
      const std::uint32_t name = le32(descriptor, 4);
      if (name == 0) return;  // the descriptor that ends the list
      // The first delay-load helpers wrote addresses, not RVAs.
      const bool rva_based = (le32(descriptor, 0) & kDelayRvaBased) != 0;
      if (!rva_based && name < layout_.image_base) {
        file_.fail("the library name of " + what + " is the address " + hex(name) +
                   ", below the image base " + hex(layout_.image_base));
      }
      const std::string library =
          name_at(rva_based ? name : name - layout_.image_base, "library name of " + what);
      tally_.entry("imports");
      info.delay_loaded_libraries.push_back(library);
      info.imports.push_back(tally_.text(library + " (delay-loaded)"));
    }
  }

  // A resource directory's entries: (name or ID, offset or subdirectory).
  std::vector<std::pair<std::uint32_t, std::uint32_t>> resource_entries(std::uint64_t rva,
                                                                        const std::string& what) {
    const std::vector<std::uint8_t> header = table(rva, 16, what);
    const std::uint64_t count = static_cast<std::uint64_t>(le16(header, 12)) + le16(header, 14);
    const std::vector<std::uint8_t> entries = table(rva + 16, 8 * count, "entries of " + what);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> result;
    for (std::size_t i = 0; i < count; ++i) {
      result.emplace_back(le32(entries, 8 * i), le32(entries, 8 * i + 4));
    }
    return result;
  }

  // The subdirectory `entry` points to, which must not be one already on the
  // way down (a directory that points back would never end).
  std::uint64_t subdirectory(std::uint64_t root, std::uint32_t entry, const std::string& what,
                             std::vector<std::uint64_t>& path) {
    if ((entry & kResourceSubdirectory) == 0) file_.fail(what + " is not a directory");
    const std::uint64_t rva = root + (entry & ~kResourceSubdirectory);
    if (std::find(path.begin(), path.end(), rva) != path.end()) {
      file_.fail(what + " points back to the resource directory at RVA " + hex(rva));
    }
    path.push_back(rva);
    return rva;
  }

  VersionBlock version_block(const std::vector<std::uint8_t>& data, std::size_t begin,
                             std::size_t parent_end) const {
    if (parent_end < begin || parent_end - begin < 6) {
      file_.fail("version resource: a block at offset " + std::to_string(begin) +
                 " is cut short by its parent's end");
    }
    const std::uint16_t length = le16(data, begin);
    if (length < 6 || length > parent_end - begin) {
      file_.fail("version resource: the block at offset " + std::to_string(begin) + " claims " +
                 std::to_string(length) + " bytes, " + std::to_string(parent_end - begin) +
                 " being left in its parent");
    }
    VersionBlock block;
    block.begin = begin;
    block.end = begin + length;
    const std::uint16_t value_length = le16(data, begin + 2);
    const bool text = le16(data, begin + 4) == kVersionTextValue;
    std::size_t at = begin + 6;
    bool terminated = false;
    while (!terminated && block.end - at >= 2) {
      const char16_t c = le16(data, at);
      at += 2;
      if (c == 0) {
        terminated = true;
      } else {
        block.key.push_back(c);
      }
    }
    if (!terminated) {
      file_.fail("version resource: the key of the block at offset " + std::to_string(begin) +
                 " is not terminated within it");
    }
    const auto aligned = [&](std::size_t offset) {
      return std::min((offset + 3) & ~std::size_t{3}, block.end);
    };
    block.value_at = aligned(at);
    // Resource compilers disagree on whether a text length counts characters
    // or bytes: the value is read up to its NUL, inside the block, either way.
    block.value_length =
        std::min<std::size_t>(text ? 2u * value_length : value_length, block.end - block.value_at);
    block.children_at = aligned(block.value_at + block.value_length);
    return block;
  }

  std::vector<VersionBlock> version_children(const std::vector<std::uint8_t>& data,
                                             const VersionBlock& parent) const {
    std::vector<VersionBlock> children;
    // Each child is at least 6 bytes long, so that this ends.
    for (std::size_t at = parent.children_at; at < parent.end;) {
      children.push_back(version_block(data, at, parent.end));
      at = (children.back().end + 3) & ~std::size_t{3};
    }
    return children;
  }

  std::string version_text(const std::vector<std::uint8_t>& data, const VersionBlock& block) {
    std::u16string text;
    for (std::size_t at = block.value_at; at + 2 <= block.value_at + block.value_length; at += 2) {
      const char16_t c = le16(data, at);
      if (c == 0) break;
      text.push_back(c);
    }
    return tally_.text(utf8_of(text));
  }

  // FileVersion and FileDescription of the version resource (type 16, ID 1),
  // as a file's properties show them: from the table for U.S. English and
  // Unicode (040904B0) if there is one, else from the first.
  void read_version(ImageInfo& info) {
    const std::optional<PeDirectory> resources = directory(kResourceDirectory, "resource");
    if (!resources) return;
    const std::uint64_t root = resources->rva;
    std::vector<std::uint64_t> path{root};
    const auto find_id = [&](std::uint64_t rva, std::uint32_t id, const std::string& what) {
      for (const auto& [name, target] : resource_entries(rva, what)) {
        if ((name & kResourceNamed) == 0 && name == id) return std::optional<std::uint32_t>(target);
      }
      return std::optional<std::uint32_t>();
    };
    const auto type = find_id(root, kVersionResourceType, "resource directory");
    if (!type) return;
    const std::uint64_t ids = subdirectory(root, *type, "resource type 16", path);
    const auto id = find_id(ids, kVersionResourceId, "version resource directory");
    if (!id) return;
    const std::uint64_t languages = subdirectory(root, *id, "version resource 1", path);
    const auto language_entries = resource_entries(languages, "version resource's languages");
    if (language_entries.empty()) return;
    const std::uint32_t data_entry = language_entries.front().second;
    if ((data_entry & kResourceSubdirectory) != 0) {
      file_.fail("the version resource's language entry is a directory, not its data");
    }
    const std::vector<std::uint8_t> entry =
        table(root + data_entry, 16, "version resource data entry");
    const std::uint32_t data_rva = le32(entry, 0);
    const std::uint32_t data_size = le32(entry, 4);
    if (data_size < 6) {
      file_.fail("version resource of " + std::to_string(data_size) + " bytes is too short");
    }
    const std::uint16_t length =
        file_.u16(place(data_rva, data_size, "version resource").offset, "version resource");
    const std::vector<std::uint8_t> data =
        table(data_rva, std::min<std::uint64_t>(length, data_size), "version resource");
    if (data.size() < 6) {
      file_.fail("version resource claims " + std::to_string(length) + " bytes, too few");
    }
    const VersionBlock top = version_block(data, 0, data.size());
    if (!same_key(top.key, "VS_VERSION_INFO")) {
      file_.fail("version resource does not start with VS_VERSION_INFO");
    }
    // Every block of every table is bounded, whichever table is read.
    for (const VersionBlock& child : version_children(data, top)) {
      if (!same_key(child.key, "StringFileInfo")) continue;
      bool chosen = false;
      bool chosen_english = false;
      std::vector<VersionBlock> chosen_strings;
      for (const VersionBlock& strings : version_children(data, child)) {
        std::vector<VersionBlock> texts = version_children(data, strings);
        const bool english = same_key(strings.key, "040904B0");
        if (!chosen || (english && !chosen_english)) {
          chosen = true;
          chosen_english = english;
          chosen_strings = std::move(texts);
        }
      }
      for (const VersionBlock& text : chosen_strings) {
        if (same_key(text.key, "FileVersion")) info.file_version = version_text(data, text);
        if (same_key(text.key, "FileDescription")) info.file_description = version_text(data, text);
      }
      return;
    }
  }

  const ByteSource& file_;
  Tally tally_;
  PeLayout layout_;
};

}  // namespace

std::uint64_t PeSection::file_extent() const {
  return std::min<std::uint64_t>(memory_extent(), raw_size);
}

std::optional<std::pair<const PeSection*, const PeSection*>> PeLayout::index() {
  // By address, so that an RVA is found in log time however many sections
  // there are.
  by_address_.clear();
  for (std::size_t i = 0; i < sections.size(); ++i) {
    if (sections[i].memory_extent() != 0) by_address_.push_back(i);
  }
  std::stable_sort(by_address_.begin(), by_address_.end(), [&](std::size_t a, std::size_t b) {
    return sections[a].virtual_address < sections[b].virtual_address;
  });
  for (std::size_t i = 1; i < by_address_.size(); ++i) {
    const PeSection& before = sections[by_address_[i - 1]];
    const PeSection& after = sections[by_address_[i]];
    if (before.virtual_address + before.memory_extent() > after.virtual_address) {
      return std::pair(&before, &after);
    }
  }
  return std::nullopt;
}

const PeSection* PeLayout::section_of(std::uint64_t rva) const {
  const auto after = std::upper_bound(by_address_.begin(), by_address_.end(), rva,
                                      [&](std::uint64_t address, std::size_t section) {
                                        return address < sections[section].virtual_address;
                                      });
  if (after == by_address_.begin()) return nullptr;
  const PeSection* section = &sections[*(after - 1)];
  return rva - section->virtual_address < section->memory_extent() ? section : nullptr;
}

std::optional<PePlace> PeLayout::locate(std::uint64_t rva) const {
  const PeSection* section = section_of(rva);
  if (section == nullptr || rva - section->virtual_address >= section->file_extent()) {
    return std::nullopt;
  }
  const std::uint64_t into = rva - section->virtual_address;
  return PePlace{section, section->raw_offset + into, section->file_extent() - into};
}

std::optional<PeHeaders> read_pe_headers(const ByteSource& file) {
  if (file.size() < kDosHeaderSize) {
    file.fail("ends after " + std::to_string(file.size()) + " bytes, inside its MS-DOS header");
  }
  PeHeaders headers;
  headers.nt_offset = file.u32(kLfanewAt, "e_lfanew");
  if (!fits(headers.nt_offset, 4, file.size()) ||
      file.u32(headers.nt_offset, "PE signature") != kPeSignature) {
    return std::nullopt;
  }
  const std::vector<std::uint8_t> coff =
      file.bytes(headers.nt_offset + 4ull, kCoffHeaderSize, "COFF header");
  headers.machine = le16(coff, 0);
  headers.section_count = le16(coff, 2);
  headers.optional_header_size = le16(coff, 16);
  headers.characteristics = le16(coff, 18);
  const std::uint64_t optional_at = headers.nt_offset + 4ull + kCoffHeaderSize;
  if (headers.optional_header_size >= 2 && fits(optional_at, 2, file.size())) {
    headers.optional_magic = file.u16(optional_at, "optional header magic");
  }
  return headers;
}

std::string pe_machine_name(std::uint16_t machine) {
  if (machine == kPeMachineI386) return "32-bit x86";
  if (machine == kPeMachineAmd64) return "x86-64";
  if (machine == kPeMachineArm64) return "ARM64";
  char text[32];
  std::snprintf(text, sizeof text, "machine 0x%X", machine);
  return text;
}

ImageInfo read_pe(const ByteSource& file) { return PeReader(file).read(); }

PeLayout read_pe_layout(const ByteSource& file) { return PeReader(file).read_layout(); }

}  // namespace host::readers
