#include "pe_loader_rules.h"

#include <algorithm>
#include <optional>

#include "library_reader.h"
#include "little_endian.h"
#include "pe.h"

namespace host::readers {
namespace {

constexpr std::uint32_t kPageSize = 0x1000;  // x86
constexpr std::uint32_t kSmallestFileAlignment = 512;
constexpr std::uint32_t kLargestFileAlignment = 64 * 1024;
constexpr std::uint32_t kImageBaseAlignment = 64 * 1024;
constexpr std::uint16_t kRelocationsStripped = 0x0001;  // COFF Characteristics
constexpr std::uint16_t kDynamicBase = 0x0040;          // DllCharacteristics
constexpr std::uint16_t kForceIntegrity = 0x0080;
constexpr std::uint32_t kSectionCode = 0x00000020;
constexpr std::uint32_t kSectionExecutable = 0x20000000;
constexpr std::size_t kCertificateEntry = 4;
constexpr std::size_t kRelocationEntry = 5;
constexpr std::size_t kTlsEntry = 9;
constexpr std::size_t kLoadConfigEntry = 10;
constexpr std::uint16_t kSubsystemWindowsGui = 2;
constexpr std::uint16_t kSubsystemWindowsCui = 3;
constexpr std::uint16_t kSubsystemNative = 1;
constexpr std::uint16_t kNewestWindowsVersion = 10;
// IMAGE_LOAD_CONFIG_DIRECTORY32: where its fields are.
constexpr std::size_t kSecurityCookieAt = 60;
constexpr std::size_t kSeHandlerTableAt = 64;
constexpr std::size_t kSeHandlerCountAt = 68;
constexpr std::uint32_t kRelocationBlockHeader = 8;
constexpr const char* kDirectoryNames[PeLayout::kMostDirectories] = {
    "export",         "import",       "resource",   "exception", "certificate", "base relocation",
    "debug",          "architecture", "global ptr", "TLS",       "load config", "bound import",
    "import address", "delay import", "CLR",        "reserved"};
// Directories an x86 image's loader does not read: the exception table is
// another processor's, debug data a debugger's, and the rest are reserved.
constexpr bool kLoaderReads[PeLayout::kMostDirectories] = {true,  true,  true,  false, false, true,
                                                           false, false, false, true,  true,  true,
                                                           true,  true,  true,  false};

bool power_of_two(std::uint64_t value) { return value != 0 && (value & (value - 1)) == 0; }

std::uint64_t round_up(std::uint64_t value, std::uint32_t alignment) {
  return alignment == 0 ? value : (value + alignment - 1) / alignment * alignment;
}

std::string section_name(const PeSection& section) {
  return section.name.empty() ? "(unnamed)" : section.name;
}

class Rules {
 public:
  Rules(const ByteSource& file, const PeLayout& layout) : file_(file), pe_(layout) {}

  std::vector<LoaderRuleBreach> check() {
    nt_headers_offset();
    characteristics();
    versions_and_subsystem();
    image_base();
    alignments();
    image_size();
    header_size();
    section_layout();
    directories();
    relocations();
    integrity();
    tls();
    load_config();
    std::stable_partition(breaches_.begin(), breaches_.end(),
                          [](const LoaderRuleBreach& breach) { return breach.refused; });
    return breaches_;
  }

 private:
  void refuse(const char* rule, std::string detail) {
    breaches_.push_back({true, rule, std::move(detail)});
  }
  void unsettled(const char* rule, std::string detail) {
    breaches_.push_back({false, rule, std::move(detail)});
  }

  // PE Format, Characteristics: IMAGE_FILE_EXECUTABLE_IMAGE "Image only.
  // This indicates that the image file is valid and can be run. If this flag
  // is not set, it indicates a linker error." IMAGE_FILE_DLL "The image file
  // is a dynamic-link library (DLL)."
  void characteristics() {
    const std::uint16_t flags = pe_.headers.characteristics;
    // RELOCS_STRIPPED says the DLL cannot be moved, DYNAMIC_BASE that
    // Windows may move it.
    if ((flags & kRelocationsStripped) != 0 && (pe_.dll_characteristics & kDynamicBase) != 0) {
      unsettled("Characteristics",
                "IMAGE_FILE_RELOCS_STRIPPED with DYNAMIC_BASE: which of the "
                "two Windows follows is not documented");
    }
    if ((flags & kPeFileExecutableImage) == 0) {
      refuse("Characteristics", "IMAGE_FILE_EXECUTABLE_IMAGE is not set (" + hex(flags) +
                                    "): the image is marked as the output of a failed link");
    }
    if ((flags & kPeFileDll) == 0) {
      refuse("Characteristics", "IMAGE_FILE_DLL is not set (" + hex(flags) + "): not a DLL");
    }
  }

  // PE Format, MS-DOS Stub: "At location 0x3c, the stub has the file offset
  // to the PE signature." Nothing says it may be unaligned, nor that it
  // may not.
  void nt_headers_offset() {
    if (pe_.headers.nt_offset % 4 != 0) {
      unsettled("e_lfanew", hex(pe_.headers.nt_offset) +
                                " is not a multiple of 4: whether Windows reads headers that are "
                                "not aligned is not documented");
    }
  }

  // PE Format, Win32VersionValue: "Reserved, must be zero." Subsystem: the
  // values listed, of which a DLL for Windows programs takes the GUI or the
  // character one. MajorSubsystemVersion: "The major version number of the
  // subsystem."
  void versions_and_subsystem() {
    if (pe_.win32_version_value != 0) {
      refuse("Win32VersionValue", hex(pe_.win32_version_value) + ": reserved, must be zero");
    }
    if (pe_.subsystem == kSubsystemNative) {
      unsettled("Subsystem",
                "1 (native), for drivers and native programs: whether Windows loads "
                "it into a Windows program is not documented");
    } else if (pe_.subsystem != kSubsystemWindowsGui && pe_.subsystem != kSubsystemWindowsCui) {
      unsettled("Subsystem", std::to_string(pe_.subsystem) +
                                 ", neither Windows GUI nor character: whether Windows loads it "
                                 "into a Windows program is not documented");
    }
    if (pe_.major_subsystem_version > kNewestWindowsVersion) {
      unsettled("subsystem version",
                std::to_string(pe_.major_subsystem_version) + "." +
                    std::to_string(pe_.minor_subsystem_version) +
                    ", above every Windows version: what Windows does with a DLL that asks for a "
                    "newer one is not documented");
    }
  }

  // PE Format, ImageBase: "The preferred address of the first byte of image
  // when loaded into memory; must be a multiple of 64 K."
  void image_base() {
    if (pe_.image_base % kImageBaseAlignment != 0) {
      refuse("ImageBase", hex(pe_.image_base) + " is not a multiple of 64 K");
    }
  }

  // PE Format, FileAlignment: "The value should be a power of 2 between 512
  // and 64 K, inclusive. [...] If the SectionAlignment is less than the
  // architecture's page size, then FileAlignment must match
  // SectionAlignment." SectionAlignment: "It must be greater than or equal
  // to FileAlignment."
  void alignments() {
    const std::uint32_t file = pe_.file_alignment;
    const std::uint32_t memory = pe_.section_alignment;
    if (!power_of_two(file)) {
      refuse("FileAlignment", hex(file) + " is not a power of two from 512 to 64 K");
    } else if (file > kLargestFileAlignment) {
      refuse("FileAlignment", hex(file) + " is above 64 K");
    } else if (file < kSmallestFileAlignment) {
      if (memory == file && memory < kPageSize) {
        // The PE format asks for 512 at least and, below the page size,
        // for equal alignments; it does not say which wins.
        unsettled("FileAlignment", hex(file) +
                                       " is below 512, equal to a SectionAlignment below the page "
                                       "size: the PE format leaves open whether Windows maps it");
      } else {
        refuse("FileAlignment", hex(file) + " is below 512");
      }
    }
    if (memory < file) {
      refuse("SectionAlignment", hex(memory) + " is below FileAlignment " + hex(file));
    } else if (memory < kPageSize && memory != file) {
      refuse("SectionAlignment", hex(memory) + " is below the page size but FileAlignment is " +
                                     hex(file) + ", not the same");
    }
  }

  std::uint64_t sections_end() const {
    std::uint64_t end = 0;
    for (const PeSection& section : pe_.sections) {
      end = std::max(end, section.virtual_address + section.memory_extent());
    }
    return end;
  }

  // PE Format, SizeOfImage: "The size (in bytes) of the image, including all
  // headers, as the image is loaded in memory. It must be a multiple of
  // SectionAlignment."
  void image_size() {
    const std::uint32_t size = pe_.size_of_image;
    if (pe_.section_alignment != 0 && size % pe_.section_alignment != 0) {
      refuse("SizeOfImage",
             hex(size) + " is not a multiple of SectionAlignment " + hex(pe_.section_alignment));
    }
    if (const std::uint64_t end = sections_end(); size < end) {
      refuse("SizeOfImage", hex(size) + " ends before the last section does, at " + hex(end));
    }
  }

  // PE Format, SizeOfHeaders: "The combined size of an MS-DOS stub, PE
  // header, and section headers rounded up to a multiple of FileAlignment."
  // The sections' raw data follows the headers in the file.
  void header_size() {
    const std::uint32_t size = pe_.size_of_headers;
    if (pe_.file_alignment != 0 && size % pe_.file_alignment != 0) {
      refuse("SizeOfHeaders",
             hex(size) + " is not a multiple of FileAlignment " + hex(pe_.file_alignment));
    }
    if (size < pe_.section_table_end) {
      refuse("SizeOfHeaders",
             hex(size) + " does not cover the headers, which end at " + hex(pe_.section_table_end));
    }
    const PeSection* first = nullptr;
    for (const PeSection& section : pe_.sections) {
      if (section.raw_size != 0 && (first == nullptr || section.raw_offset < first->raw_offset)) {
        first = &section;
      }
    }
    if (first != nullptr && size > first->raw_offset) {
      refuse("SizeOfHeaders", hex(size) + " runs into the raw data of section " +
                                  section_name(*first) + " at " + hex(first->raw_offset));
    }
  }

  // PE Format, Section Table: "In an image file, the VAs for sections must
  // be assigned by the linker so that they are in ascending order and
  // adjacent, and they must be a multiple of the SectionAlignment value in
  // the optional header."
  void section_layout() {
    const std::uint32_t alignment = pe_.section_alignment;
    const PeSection* before = nullptr;
    for (const PeSection& section : pe_.sections) {
      const std::string name = section_name(section);
      const std::uint32_t address = section.virtual_address;
      if (alignment != 0 && address % alignment != 0) {
        refuse("section layout", name + " at RVA " + hex(address) +
                                     " is not a multiple of SectionAlignment " + hex(alignment));
        return;
      }
      if (before == nullptr) {
        if (address < pe_.size_of_headers) {
          refuse("section layout", name + " at RVA " + hex(address) +
                                       " overlaps the headers, which take " +
                                       hex(pe_.size_of_headers) + " bytes");
          return;
        }
      } else {
        const std::uint64_t end = before->virtual_address + before->memory_extent();
        if (address < end) {
          refuse("section layout", name + " at RVA " + hex(address) + " is not above " +
                                       section_name(*before) + ", which ends at " + hex(end));
          return;
        }
        if (address != round_up(end, alignment)) {
          refuse("section layout", name + " at RVA " + hex(address) + " is not adjacent to " +
                                       section_name(*before) + ", which ends at " + hex(end));
          return;
        }
      }
      before = &section;
    }
  }

  // PE Format, Optional Header Data Directories: "Each data directory gives
  // the address and size of a table or string that Windows uses. These data
  // directory entries are all loaded into memory so that the system can use
  // them at run time." The Certificate Table's "first field [...] is a file
  // pointer".
  void directories() {
    for (std::size_t entry = 0; entry < PeLayout::kMostDirectories; ++entry) {
      const PeDirectory& directory = pe_.directories[entry];
      if (directory.size == 0) continue;
      const std::uint64_t end = std::uint64_t{directory.rva} + directory.size;
      const std::string what = std::string("the ") + kDirectoryNames[entry] + " directory (" +
                               std::to_string(directory.size) + " bytes at ";
      if (entry == kCertificateEntry) {
        if (end > file_.size()) {
          unsettled("data directories", what + "offset " + hex(directory.rva) +
                                            ") runs past the end of the file: no signature "
                                            "can be read from it");
        }
      } else if (directory.rva == 0) {
        // The PE format gives no meaning to a table at RVA 0, where the
        // headers are.
        unsettled("data directories", what +
                                          "RVA 0): whether Windows reads it or takes it for "
                                          "no table is not documented");
      } else if (end > pe_.size_of_image) {
        const std::string detail = what + "RVA " + hex(directory.rva) +
                                   ") is not inside the image of SizeOfImage " +
                                   hex(pe_.size_of_image);
        if (kLoaderReads[entry]) {
          refuse("data directories", detail);
        } else {
          unsettled("data directories", detail + "; Windows' loader does not read it");
        }
      }
    }
  }

  // The first executable byte that, read as 32 bits, is an address inside
  // the image at its preferred base: code that holds absolute addresses.
  std::optional<std::pair<std::uint64_t, std::uint32_t>> absolute_address_in_code() const {
    const std::uint64_t begin = pe_.image_base;
    const std::uint64_t end = begin + pe_.size_of_image;
    constexpr std::uint64_t kChunk = 64 * 1024;
    for (const PeSection& section : pe_.sections) {
      if ((section.characteristics & (kSectionCode | kSectionExecutable)) == 0) continue;
      const std::uint64_t length = section.file_extent();
      for (std::uint64_t at = 0; at + 4 <= length; at += kChunk) {
        const std::vector<std::uint8_t> bytes = file_.bytes(
            section.raw_offset + at, std::min(kChunk + 3, length - at), "code of " + section.name);
        for (std::size_t i = 0; i + 4 <= bytes.size(); ++i) {
          const std::uint32_t value = le32(bytes, i);
          if (value >= begin && value < end) {
            return std::pair(section.virtual_address + at + i, value);
          }
        }
      }
    }
    return std::nullopt;
  }

  // PE Format, The .reloc Section: "The base relocation table is divided
  // into blocks. Each block represents the base relocations for a 4K page.
  // Each block must start on a 32-bit boundary." Block Size: "The total
  // number of bytes in the base relocation block, including the Page RVA and
  // Block Size fields and the Type/Offset fields that follow."
  // DllCharacteristics, IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE: "DLL can be
  // relocated at load time." Characteristics, IMAGE_FILE_RELOCS_STRIPPED:
  // "the file does not contain base relocations and must therefore be loaded
  // at its preferred base address. If the base address is not available,
  // the loader reports an error."
  void relocations() {
    const PeDirectory& directory = pe_.directories[kRelocationEntry];
    if (directory.size == 0 || directory.rva == 0) {
      without_relocations();
      return;
    }
    const std::optional<PePlace> place = pe_.locate(directory.rva);
    if (!place || place->room < directory.size) {
      refuse("base relocations", std::to_string(directory.size) + " bytes at RVA " +
                                     hex(directory.rva) +
                                     " are not all in the file bytes of one section");
      return;
    }
    const std::vector<std::uint8_t> table =
        file_.bytes(place->offset, directory.size, "base relocation directory");
    std::size_t at = 0;
    bool unsettled_type = false;
    while (at < table.size()) {
      const std::string block = "the block at directory offset " + std::to_string(at);
      if (table.size() - at < kRelocationBlockHeader) {
        refuse("base relocations", std::to_string(table.size() - at) +
                                       " bytes after the last block, too few for a block");
        return;
      }
      const std::uint32_t page = le32(table, at);
      const std::uint32_t size = le32(table, at + 4);
      if (size < kRelocationBlockHeader) {
        refuse("base relocations", block + " claims " + std::to_string(size) +
                                       " bytes, fewer than its Page RVA and Block Size");
        return;
      }
      if (size % 4 != 0) {
        refuse("base relocations", block + " claims " + std::to_string(size) +
                                       " bytes, so the next block would not start on a 32-bit "
                                       "boundary");
        return;
      }
      if (size > table.size() - at) {
        refuse("base relocations", block + " claims " + std::to_string(size) + " bytes; only " +
                                       std::to_string(table.size() - at) + " are left");
        return;
      }
      for (std::size_t entry = at + kRelocationBlockHeader; entry + 2 <= at + size; entry += 2) {
        const unsigned field = le16(table, entry);
        const unsigned type = field >> 12;
        const std::uint64_t target = std::uint64_t{page} + (field & 0xFFF);
        // Absolute (padding), high, low, high-low, high-adjust (whose
        // second half takes the next entry): what a 32-bit image fixes up.
        unsigned width = 0;
        if (type == 3) width = 4;
        if (type == 1 || type == 2 || type == 4) width = 2;
        if (type == 4) entry += 2;
        if (type != 0 && width == 0 && !unsettled_type) {
          unsettled_type = true;
          unsettled("base relocations", block + " has a fixup of type " + std::to_string(type) +
                                            ", none of the 32-bit x86 ones: what Windows does "
                                            "with it is not documented");
        }
        if (width != 0 && target + width > pe_.size_of_image) {
          refuse("base relocations", block + " fixes up RVA " + hex(target) +
                                         ", outside the image of SizeOfImage " +
                                         hex(pe_.size_of_image));
          return;
        }
      }
      at += size;
    }
  }

  void without_relocations() {
    if ((pe_.headers.characteristics & kRelocationsStripped) != 0) {
      unsettled("base relocations", "IMAGE_FILE_RELOCS_STRIPPED: it loads only at ImageBase " +
                                        hex(pe_.image_base) +
                                        ", and not at all where that address is taken");
      return;
    }
    const auto absolute = absolute_address_in_code();
    if (!absolute) return;  // nothing to fix up: a linker may leave the table out
    const std::string detail = "none, but the code at RVA " + hex(absolute->first) +
                               " holds the address " + hex(absolute->second) +
                               ", right only at ImageBase " + hex(pe_.image_base);
    if ((pe_.dll_characteristics & kDynamicBase) != 0) {
      refuse("base relocations", detail + ", and DYNAMIC_BASE lets Windows move the DLL");
    } else {
      unsettled("base relocations",
                detail + "; where Windows puts a DLL without DYNAMIC_BASE is not documented");
    }
  }

  // PE Format, DllCharacteristics, IMAGE_DLLCHARACTERISTICS_FORCE_INTEGRITY:
  // "Code Integrity checks are enforced." The check is of the image's
  // signature, in the Certificate Table.
  void integrity() {
    if ((pe_.dll_characteristics & kForceIntegrity) == 0) return;
    if (pe_.directories[kCertificateEntry].size == 0) {
      refuse("FORCE_INTEGRITY", "set, but there is no signature (no certificate table)");
    } else {
      unsettled("FORCE_INTEGRITY",
                "set: Windows loads the DLL only if its signature verifies, which is not checked "
                "here");
    }
  }

  // PE Format, The .tls Section: the TLS directory asks the loader to set up
  // each thread's data and to call the TLS callbacks, "for per-thread
  // initialization and termination". A block runs no code when it is loaded.
  void tls() {
    const PeDirectory& directory = pe_.directories[kTlsEntry];
    if (directory.size != 0 && directory.rva != 0) {
      refuse("TLS", "a TLS directory (" + std::to_string(directory.size) + " bytes at RVA " +
                        hex(directory.rva) +
                        "): the loader sets up thread-local data and runs its callbacks at load");
    } else if (directory.rva != 0) {
      unsettled("TLS", "the TLS directory has RVA " + hex(directory.rva) +
                           " and size 0: whether Windows reads it is not documented");
    }
  }

  // PE Format, The Load Configuration Structure: SecurityCookie "A pointer
  // to a cookie that is used by Visual C++ or GS implementation", which the
  // loader sets at load; SEHandlerTable "The VA of the sorted table of RVAs
  // of each valid, unique SE handler in the image", which Windows checks
  // every exception handler against. Both are of the image.
  void load_config() {
    const PeDirectory& directory = pe_.directories[kLoadConfigEntry];
    if (directory.size == 0 || directory.rva == 0) return;
    const std::optional<PePlace> place = pe_.locate(directory.rva);
    if (!place || place->room < 4) return;  // the data directories' rule says why
    const std::uint64_t size =
        std::min<std::uint64_t>(file_.u32(place->offset, "load config Size"), place->room);
    const std::vector<std::uint8_t> fields =
        file_.bytes(place->offset, std::min<std::uint64_t>(size, kSeHandlerCountAt + 4),
                    "load config structure");
    const std::uint64_t begin = pe_.image_base;
    const std::uint64_t end = begin + pe_.size_of_image;
    const auto inside = [&](std::uint64_t address, std::uint64_t bytes) {
      return address >= begin && address <= end && bytes <= end - address;
    };
    if (fields.size() >= kSecurityCookieAt + 4) {
      const std::uint32_t cookie = le32(fields, kSecurityCookieAt);
      if (cookie != 0 && !inside(cookie, 4)) {
        refuse("load config", "SecurityCookie " + hex(cookie) +
                                  " is outside the image, where the loader writes the cookie");
      }
    }
    if (fields.size() >= kSeHandlerCountAt + 4) {
      const std::uint32_t table = le32(fields, kSeHandlerTableAt);
      const std::uint64_t count = le32(fields, kSeHandlerCountAt);
      if (table != 0 && !inside(table, 4 * count)) {
        refuse("load config", "SEHandlerTable " + hex(table) + " of " + std::to_string(count) +
                                  " handlers is not inside the image");
      }
    }
  }

  const ByteSource& file_;
  const PeLayout& pe_;
  std::vector<LoaderRuleBreach> breaches_;
};

}  // namespace

std::vector<LoaderRuleBreach> windows_loader_breaches(const ByteSource& file) {
  const PeLayout layout = read_pe_layout(file);
  return Rules(file, layout).check();
}

}  // namespace host::readers

namespace host {

WindowsLoaderVerdict check_windows_loader_rules(const std::string& path) {
  const readers::FileBytes file(path);
  if (readers::identify(file).kind == readers::FileKind::elf) {
    return {WindowsLoaderVerdict::Outcome::not_pe,
            "an ELF file: the Windows loader's rules are for PE files"};
  }
  const std::vector<readers::LoaderRuleBreach> breaches = readers::windows_loader_breaches(file);
  if (breaches.empty()) {
    return {WindowsLoaderVerdict::Outcome::holds,
            "image base, alignments, sizes, section layout, DLL flags, data directories and base "
            "relocations as Windows requires; no TLS"};
  }
  constexpr std::size_t kShown = 3;
  std::string reason;
  for (std::size_t i = 0; i < breaches.size() && i < kShown; ++i) {
    reason += (i ? "; " : "") + breaches[i].text();
  }
  if (breaches.size() > kShown)
    reason += " and " + std::to_string(breaches.size() - kShown) + " more";
  return {breaches.front().refused ? WindowsLoaderVerdict::Outcome::refused
                                   : WindowsLoaderVerdict::Outcome::undocumented,
          reason};
}

}  // namespace host
