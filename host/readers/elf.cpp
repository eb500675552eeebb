#include "elf.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <map>
#include <optional>
#include <vector>

#include "little_endian.h"

namespace host::readers {
namespace {

constexpr std::uint64_t kHeaderSize = 64;
constexpr std::uint64_t kProgramHeaderSize = 56;
constexpr std::uint64_t kSectionHeaderSize = 64;
constexpr std::uint64_t kDynamicEntrySize = 16;
constexpr std::uint64_t kSymbolSize = 24;
constexpr std::uint8_t kBigEndian = 2;

constexpr std::uint32_t kLoadSegment = 1;            // PT_LOAD
constexpr std::uint32_t kDynamicSegment = 2;         // PT_DYNAMIC
constexpr std::uint32_t kStackSegment = 0x6474E551;  // PT_GNU_STACK
constexpr std::uint32_t kRelroSegment = 0x6474E552;  // PT_GNU_RELRO
constexpr std::uint32_t kExecutable = 1;             // PF_X
constexpr std::uint32_t kWritable = 2;               // PF_W

constexpr std::uint64_t kNull = 0;  // DT_* tags
constexpr std::uint64_t kNeeded = 1;
constexpr std::uint64_t kHash = 4;
constexpr std::uint64_t kStringTable = 5;
constexpr std::uint64_t kSymbolTable = 6;
constexpr std::uint64_t kRela = 7;
constexpr std::uint64_t kRelaSize = 8;
constexpr std::uint64_t kRelaEntrySize = 9;
constexpr std::uint64_t kStringTableSize = 10;
constexpr std::uint64_t kSymbolEntrySize = 11;
constexpr std::uint64_t kInit = 12;
constexpr std::uint64_t kFini = 13;
constexpr std::uint64_t kSoname = 14;
constexpr std::uint64_t kRpath = 15;
constexpr std::uint64_t kTextRelocations = 22;
constexpr std::uint64_t kBindNow = 24;
constexpr std::uint64_t kPltRelocations = 23;  // DT_JMPREL
constexpr std::uint64_t kPltRelocationsSize = 2;
constexpr std::uint64_t kRunpath = 29;
constexpr std::uint64_t kInitArraySize = 27;
constexpr std::uint64_t kFiniArraySize = 28;
constexpr std::uint64_t kFlags = 30;
constexpr std::uint64_t kPreinitArraySize = 33;
constexpr std::uint64_t kGnuHash = 0x6FFFFEF5;
constexpr std::uint64_t kFlags1 = 0x6FFFFFFB;
constexpr std::uint64_t kFlagTextRelocations = 0x4;  // DF_TEXTREL
constexpr std::uint64_t kFlagBindNow = 0x8;          // DF_BIND_NOW
constexpr std::uint64_t kFlag1Now = 0x1;             // DF_1_NOW
constexpr std::uint64_t kMostDynamicEntries = 1u << 16;

constexpr std::uint32_t kDynamicSymbolSection = 11;  // SHT_DYNSYM
constexpr std::uint8_t kLocal = 0;                   // STB_*
constexpr std::uint8_t kGlobal = 1;
constexpr std::uint8_t kWeak = 2;
constexpr std::uint8_t kObject = 1;  // STT_*
constexpr std::uint8_t kFunction = 2;
constexpr std::uint8_t kIndirectFunction = 10;  // STT_GNU_IFUNC
constexpr std::uint8_t kDefaultVisibility = 0;
constexpr std::uint8_t kProtectedVisibility = 3;
constexpr std::uint16_t kUndefined = 0;  // SHN_UNDEF
constexpr std::uint64_t kRelaSizeOfEntry = 24;
constexpr std::uint32_t kGlobalData = 6;  // R_X86_64_GLOB_DAT
constexpr std::uint32_t kIndirect = 37;   // R_X86_64_IRELATIVE
constexpr std::uint64_t kMostRelocations = 1u << 20;

// What the start files put into .init and .fini, crti.o's part and crtn.o's
// with nothing between them, as GCC's and Clang's links of an empty shared
// object on glibc for x86-64 have them (tests/readers builds one to compare):
// _init calls __gmon_start__ if the profiler defines it, through its GOT
// slot (the four bytes marked), and _fini does nothing. Builds for
// control-flow protection start both with endbr64.
constexpr int kAnyByte = -1;
constexpr int kStartFilesInit[] = {0x48,     0x83,     0xEC, 0x08,                // sub $8, %rsp
                                   0x48,     0x8B,     0x05, kAnyByte, kAnyByte,  // mov slot(%rip),
                                   kAnyByte, kAnyByte,                            //   %rax
                                   0x48,     0x85,     0xC0,                      // test %rax, %rax
                                   0x74,     0x02,                                // je +2
                                   0xFF,     0xD0,                                // call *%rax
                                   0x48,     0x83,     0xC4, 0x08,                // add $8, %rsp
                                   0xC3};                                         // ret
constexpr std::size_t kGmonSlotAt = 7;                      // the rel32 of the mov
constexpr int kStartFilesFini[] = {0x48, 0x83, 0xEC, 0x08,  // sub $8, %rsp
                                   0x48, 0x83, 0xC4, 0x08,  // add $8, %rsp
                                   0xC3};                   // ret
constexpr std::uint8_t kEndbr64[] = {0xF3, 0x0F, 0x1E, 0xFA};

struct Segment {
  std::size_t index = 0;
  std::uint32_t type = 0;
  std::uint32_t flags = 0;
  std::uint64_t offset = 0;
  std::uint64_t address = 0;
  std::uint64_t file_size = 0;
  std::uint64_t memory_size = 0;
};

// Where an address's bytes are in the file, and how many of its segment's follow.
struct Place {
  std::uint64_t offset;
  std::uint64_t room;
};

class ElfReader {
 public:
  explicit ElfReader(const ByteSource& file) : file_(file), tally_(file) {}

  ImageInfo read() {
    ImageInfo info;
    info.format = "ELF64";
    const ElfHeader identity = read_elf_header(file_);
    if (identity.elf_class != kElfClass64 || identity.byte_order != kElfLittleEndian ||
        identity.machine != kElfMachineX8664) {
      const std::string kind = identity.elf_class == kElfClass64   ? "ELF64"
                               : identity.elf_class == kElfClass32 ? "ELF32"
                                                                   : "unknown ELF class";
      file_.fail(
          "is an ELF " +
          std::string(identity.is_shared_object() ? "library" : "file that is not a library") +
          " for " + elf_machine_name(identity.machine) + " (" + kind +
          (identity.byte_order == kBigEndian ? ", big-endian" : "") +
          "); only ELF64 for x86-64 is read");
    }
    const std::vector<std::uint8_t> header = file_.bytes(0, kHeaderSize, "ELF header");
    read_segments(info, le64(header, 32), le16(header, 54), le16(header, 56));
    section_table_ = {le64(header, 40), le16(header, 58), le16(header, 60), le16(header, 62)};
    if (section_table_.count != 0) {
      if (section_table_.entry_size != kSectionHeaderSize) {
        file_.fail("e_shentsize " + std::to_string(section_table_.entry_size) +
                   " is not the 64 of ELF64");
      }
      if (!fits(section_table_.offset, section_table_.count * kSectionHeaderSize, file_.size())) {
        file_.fail("its section headers (e_shoff " + hex(section_table_.offset) + ", e_shnum " +
                   std::to_string(section_table_.count) + ") run past the end of the file (" +
                   std::to_string(file_.size()) + " bytes)");
      }
    }
    read_dynamic(info);
    return info;
  }

 private:
  struct SectionTable {
    std::uint64_t offset = 0;
    std::uint64_t entry_size = 0;
    std::uint64_t count = 0;
    std::uint64_t names = 0;  // e_shstrndx: the section that holds the names
  };

  // The `size` bytes at `address` when one LOAD segment's file bytes hold
  // them all; nothing otherwise.
  std::optional<std::vector<std::uint8_t>> bytes_at(std::uint64_t address,
                                                    std::uint64_t size) const {
    for (const Segment& segment : loads_) {
      if (address >= segment.address && address - segment.address < segment.file_size &&
          size <= segment.file_size - (address - segment.address)) {
        return file_.bytes(segment.offset + (address - segment.address), size, "code");
      }
    }
    return std::nullopt;
  }

  // Where the instructions at `address` are the start files' `pattern` and
  // nothing else, the address just after the pattern; nothing otherwise.
  template <std::size_t size>
  std::optional<std::uint64_t> start_files_at(std::uint64_t address, const int (&pattern)[size]) {
    const auto prefix = bytes_at(address, sizeof kEndbr64);
    if (prefix && std::equal(prefix->begin(), prefix->end(), std::begin(kEndbr64))) {
      address += sizeof kEndbr64;
    }
    const auto code = bytes_at(address, size);
    if (!code) return std::nullopt;
    for (std::size_t i = 0; i < size; ++i) {
      if (pattern[i] != kAnyByte && (*code)[i] != pattern[i]) return std::nullopt;
    }
    return address;
  }

  // _init as the start files have it, calling at most the profiler's
  // __gmon_start__: its GOT slot is bound to that symbol, left undefined,
  // or holds no address at all.
  bool init_is_start_files(std::uint64_t address) {
    const std::optional<std::uint64_t> start = start_files_at(address, kStartFilesInit);
    if (!start) return false;
    const auto displacement = bytes_at(*start + kGmonSlotAt, 4);
    const auto slot = *start + kGmonSlotAt + 4 +
                      static_cast<std::int64_t>(static_cast<std::int32_t>(le32(*displacement, 0)));
    const auto bound = slot_relocations_.find(slot);
    if (bound == slot_relocations_.end()) {
      const auto held = bytes_at(slot, 8);
      return held && std::all_of(held->begin(), held->end(), [](std::uint8_t b) { return b == 0; });
    }
    const auto [type, symbol] = bound->second;
    return type == kGlobalData && symbol < symbols_.size() && !symbols_[symbol].defined &&
           text_at(symbols_[symbol].name, "GOT symbol") == "__gmon_start__";
  }

  // Every relocation of the table at `address`: R_X86_64_IRELATIVE counted,
  // and which relocation binds each slot, for reading _init's.
  void read_relocations(ImageInfo& info, std::uint64_t address, std::uint64_t size) {
    if (size == 0) return;
    if (size / kRelaSizeOfEntry > kMostRelocations) {
      file_.fail("it claims " + std::to_string(size / kRelaSizeOfEntry) +
                 " relocations, more than " + std::to_string(kMostRelocations));
    }
    const Place table = place(address, size, "relocation table");
    const std::vector<std::uint8_t> entries = file_.bytes(table.offset, size, "relocations");
    for (std::size_t at = 0; at + kRelaSizeOfEntry <= entries.size(); at += kRelaSizeOfEntry) {
      const std::uint64_t relocation = le64(entries, at + 8);
      const auto type = static_cast<std::uint32_t>(relocation);
      if (type == kIndirect) ++info.indirect_relocations;
      slot_relocations_[le64(entries, at)] = {type, relocation >> 32};
    }
  }

  void read_segments(ImageInfo& info, std::uint64_t offset, std::uint16_t entry_size,
                     std::uint16_t count) {
    if (count != 0 && entry_size != kProgramHeaderSize) {
      file_.fail("e_phentsize " + std::to_string(entry_size) + " is not the 56 of ELF64");
    }
    const std::vector<std::uint8_t> table = file_.bytes(
        offset, count * kProgramHeaderSize,
        "program headers (e_phoff " + hex(offset) + ", e_phnum " + std::to_string(count) + ")");
    std::optional<Segment> relro;
    bool stack_segment_seen = false;
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t at = i * kProgramHeaderSize;
      Segment segment{i,
                      le32(table, at),
                      le32(table, at + 4),
                      le64(table, at + 8),
                      le64(table, at + 16),
                      le64(table, at + 32),
                      le64(table, at + 40)};
      const std::string what = "program header " + std::to_string(i);
      if (segment.memory_size > std::numeric_limits<std::uint64_t>::max() - segment.address) {
        file_.fail(what + ": p_vaddr " + hex(segment.address) + " + p_memsz " +
                   hex(segment.memory_size) + " overflows");
      }
      if (segment.type == kLoadSegment || segment.type == kDynamicSegment) {
        if (!fits(segment.offset, segment.file_size, file_.size())) {
          file_.fail(what + ": its " + std::to_string(segment.file_size) + " bytes at offset " +
                     hex(segment.offset) + " run past the end of the file (" +
                     std::to_string(file_.size()) + " bytes)");
        }
      }
      if (segment.type == kLoadSegment) {
        if (segment.file_size > segment.memory_size) {
          file_.fail(what + ": p_filesz " + hex(segment.file_size) + " exceeds p_memsz " +
                     hex(segment.memory_size));
        }
        tally_.entry("segments");
        loads_.push_back(segment);
      }
      if (segment.type == kDynamicSegment && !dynamic_) dynamic_ = segment;
      if (segment.type == kRelroSegment) relro = segment;
      if (segment.type == kStackSegment) {
        stack_segment_seen = true;
        info.executable_stack = (segment.flags & kExecutable) != 0;
      }
    }
    // Without PT_GNU_STACK, x86-64 Linux gives the process an executable stack.
    if (!stack_segment_seen) info.executable_stack = true;
    relro_ = relro.has_value();
    // A writable segment that RELRO covers is read-only once loaded.
    const auto read_only_after_load = [&](const Segment& segment) {
      return relro && segment.address >= relro->address &&
             segment.address + segment.memory_size <= relro->address + relro->memory_size;
    };
    std::uint64_t lowest = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t highest = 0;
    for (const Segment& segment : loads_) {
      info.sections.push_back({"LOAD segment " + std::to_string(info.sections.size()),
                               (segment.flags & kWritable) != 0 && !read_only_after_load(segment),
                               (segment.flags & kExecutable) != 0, segment.address,
                               segment.memory_size});
      lowest = std::min(lowest, segment.address);
      highest = std::max(highest, segment.address + segment.memory_size);
    }
    info.image_size = loads_.empty() ? 0 : highest - lowest;
  }

  // `size` bytes at a virtual address, all in the file bytes of one LOAD segment.
  Place place(std::uint64_t address, std::uint64_t size, const std::string& what) const {
    for (const Segment& segment : loads_) {
      if (address >= segment.address && address - segment.address < segment.file_size) {
        const std::uint64_t into = address - segment.address;
        if (size > segment.file_size - into) {
          file_.fail(what + " (" + std::to_string(size) + " bytes at address " + hex(address) +
                     ") runs past the end of LOAD segment " + std::to_string(segment.index));
        }
        return {segment.offset + into, segment.file_size - into};
      }
    }
    file_.fail(what + " address " + hex(address) + " is outside every LOAD segment's file bytes");
  }

  std::string text_at(std::uint64_t offset, const std::string& what) {
    if (offset >= strings_size_) {
      file_.fail(what + " at string offset " + hex(offset) +
                 " is outside the dynamic string table of " + std::to_string(strings_size_) +
                 " bytes");
    }
    return tally_.text(file_.text(strings_offset_ + offset, strings_offset_ + strings_size_,
                                  what + " at string offset " + hex(offset),
                                  "the dynamic string table"));
  }

  // The dynamic section's entries that say where something is or how big.
  struct DynamicEntries {
    std::vector<std::uint64_t> needed;
    std::optional<std::uint64_t> soname, strings, strings_size, symbols, symbol_size, hash,
        gnu_hash, search_path, relocations, relocations_size, plt_relocations, plt_relocations_size,
        init, fini;
    bool bind_now = false;
  };
  using EntryField = std::optional<std::uint64_t> DynamicEntries::*;
  static constexpr std::pair<std::uint64_t, EntryField> kEntryFields[] = {
      {kSoname, &DynamicEntries::soname},
      {kRpath, &DynamicEntries::search_path},
      {kRunpath, &DynamicEntries::search_path},
      {kRela, &DynamicEntries::relocations},
      {kRelaSize, &DynamicEntries::relocations_size},
      {kPltRelocations, &DynamicEntries::plt_relocations},
      {kPltRelocationsSize, &DynamicEntries::plt_relocations_size},
      {kStringTable, &DynamicEntries::strings},
      {kStringTableSize, &DynamicEntries::strings_size},
      {kSymbolTable, &DynamicEntries::symbols},
      {kSymbolEntrySize, &DynamicEntries::symbol_size},
      {kHash, &DynamicEntries::hash},
      {kGnuHash, &DynamicEntries::gnu_hash},
      {kInit, &DynamicEntries::init},
      {kFini, &DynamicEntries::fini},
  };

  // One dynamic entry taken into `entries`, or into `info` where it says
  // something of the library itself; false at DT_NULL, which ends them.
  bool take_dynamic_entry(std::uint64_t tag, std::uint64_t value, DynamicEntries& entries,
                          ImageInfo& info) {
    for (const auto& [field_tag, field] : kEntryFields) {
      if (tag == field_tag) {
        entries.*field = value;
        return true;
      }
    }
    switch (tag) {
      case kNull:
        return false;
      case kNeeded:
        tally_.entry("needed libraries");
        entries.needed.push_back(value);
        break;
      case kRelaEntrySize:
        if (value != kRelaSizeOfEntry) {
          file_.fail("DT_RELAENT " + std::to_string(value) + " is not the 24 of ELF64");
        }
        break;
      case kTextRelocations:
        info.text_relocations = true;
        break;
      case kBindNow:
        entries.bind_now = true;
        break;
      case kPreinitArraySize:
        info.preinit_array_entries = value / 8;
        break;
      case kInitArraySize:
        info.init_array_entries = value / 8;
        break;
      case kFiniArraySize:
        info.fini_array_entries = value / 8;
        break;
      case kFlags:
        if ((value & kFlagTextRelocations) != 0) info.text_relocations = true;
        if ((value & kFlagBindNow) != 0) entries.bind_now = true;
        break;
      case kFlags1:
        if ((value & kFlag1Now) != 0) entries.bind_now = true;
        break;
      default:
        break;
    }
    return true;
  }

  DynamicEntries read_dynamic_entries(ImageInfo& info) {
    DynamicEntries entries;
    const std::uint64_t count = dynamic_->file_size / kDynamicEntrySize;
    for (std::uint64_t i = 0; i < count; ++i) {
      if (i == kMostDynamicEntries) {
        file_.fail("its dynamic section has more than " + std::to_string(kMostDynamicEntries) +
                   " entries");
      }
      const std::vector<std::uint8_t> entry =
          file_.bytes(dynamic_->offset + i * kDynamicEntrySize, kDynamicEntrySize, "dynamic entry");
      if (!take_dynamic_entry(le64(entry, 0), le64(entry, 8), entries, info)) return entries;
    }
    file_.fail("its dynamic section (" + std::to_string(dynamic_->file_size) +
               " bytes) has no DT_NULL entry to end it");
  }

  void read_dynamic(ImageInfo& info) {
    if (!dynamic_) return;
    const DynamicEntries entries = read_dynamic_entries(info);
    info.full_relro = relro_ && entries.bind_now;
    info.init_function = entries.init.has_value();
    info.fini_function = entries.fini.has_value();

    if (!entries.strings) {
      if (!entries.needed.empty() || entries.soname || entries.symbols) {
        file_.fail("its dynamic section has names but no DT_STRTAB");
      }
      return;
    }
    const Place table = place(*entries.strings, 1, "dynamic string table (DT_STRTAB)");
    strings_offset_ = table.offset;
    strings_size_ = entries.strings_size.value_or(table.room);
    place(*entries.strings, strings_size_, "dynamic string table (DT_STRTAB, DT_STRSZ)");

    if (entries.soname) info.export_table_name = text_at(*entries.soname, "SONAME");
    if (entries.search_path) info.library_search_path = text_at(*entries.search_path, "DT_RUNPATH");
    if (entries.symbols) {
      read_symbols(info, *entries.symbols, entries.symbol_size, entries.hash, entries.gnu_hash);
    }
    for (std::uint64_t name : entries.needed) {
      info.imports.push_back(text_at(name, "DT_NEEDED name"));
      info.needed_libraries.push_back(info.imports.back());
    }
    read_relocations(info, entries.relocations.value_or(0), entries.relocations_size.value_or(0));
    read_relocations(info, entries.plt_relocations.value_or(0),
                     entries.plt_relocations_size.value_or(0));
    info.init_from_start_files = entries.init && init_is_start_files(*entries.init);
    info.fini_from_start_files =
        entries.fini && start_files_at(*entries.fini, kStartFilesFini).has_value();
  }

  // How many dynamic symbols there are: the loader's hash tables know.
  std::uint64_t symbol_count(std::optional<std::uint64_t> hash,
                             std::optional<std::uint64_t> gnu_hash) const {
    if (gnu_hash) {
      const std::uint64_t at = place(*gnu_hash, 16, "GNU hash table").offset;
      const std::uint32_t bucket_count = file_.u32(at, "GNU hash table");
      const std::uint32_t first_hashed = file_.u32(at + 4, "GNU hash table");
      const std::uint32_t bloom_words = file_.u32(at + 8, "GNU hash table");
      const std::uint64_t buckets_address = *gnu_hash + 16 + 8ull * bloom_words;
      const std::vector<std::uint8_t> buckets =
          file_.bytes(place(buckets_address, 4ull * bucket_count, "GNU hash buckets").offset,
                      4ull * bucket_count, "GNU hash buckets");
      std::uint32_t last_chain = 0;
      for (std::uint32_t b = 0; b < bucket_count; ++b)
        last_chain = std::max(last_chain, le32(buckets, 4 * b));
      if (last_chain == 0) return first_hashed;
      if (last_chain < first_hashed) {
        file_.fail("its GNU hash table names symbol " + std::to_string(last_chain) +
                   ", below its first hashed symbol " + std::to_string(first_hashed));
      }
      // The last chain ends with the last symbol: its entry has bit 0 set.
      const std::uint64_t chain_address =
          buckets_address + 4ull * bucket_count + 4ull * (last_chain - first_hashed);
      const Place chain = place(chain_address, 4, "GNU hash chain");
      for (std::uint64_t symbol = last_chain, step = 0;; ++symbol, step += 4) {
        if (symbol >= Tally::kMostEntries) {
          file_.fail("its GNU hash chains run beyond " + std::to_string(Tally::kMostEntries) +
                     " symbols");
        }
        if (step + 4 > chain.room) {
          file_.fail("its last GNU hash chain runs past the end of its LOAD segment");
        }
        if ((file_.u32(chain.offset + step, "GNU hash chain") & 1) != 0) return symbol + 1;
      }
    }
    if (hash) {
      const std::uint64_t at = place(*hash, 8, "hash table (DT_HASH)").offset;
      return file_.u32(at + 4, "hash table's chain count");
    }
    // Without either, the section headers may still say.
    if (section_table_.count == 0) return 0;
    const std::vector<std::uint8_t> sections = file_.bytes(
        section_table_.offset, section_table_.count * kSectionHeaderSize, "section headers");
    for (std::size_t i = 0; i < section_table_.count; ++i) {
      const std::size_t at = i * kSectionHeaderSize;
      if (le32(sections, at + 4) != kDynamicSymbolSection) continue;
      const std::uint64_t entry_size = le64(sections, at + 56);
      return le64(sections, at + 32) / (entry_size != 0 ? entry_size : kSymbolSize);
    }
    return 0;
  }

  void read_symbols(ImageInfo& info, std::uint64_t address, std::optional<std::uint64_t> entry_size,
                    std::optional<std::uint64_t> hash, std::optional<std::uint64_t> gnu_hash) {
    if (entry_size && *entry_size != kSymbolSize) {
      file_.fail("DT_SYMENT " + std::to_string(*entry_size) + " is not the 24 of ELF64");
    }
    const std::uint64_t count = symbol_count(hash, gnu_hash);
    if (count > Tally::kMostEntries) {
      file_.fail("it claims " + std::to_string(count) + " dynamic symbols, more than " +
                 std::to_string(Tally::kMostEntries));
    }
    const std::uint64_t offset =
        place(address, count * kSymbolSize,
              "dynamic symbol table of " + std::to_string(count) + " symbols (DT_SYMTAB)")
            .offset;
    constexpr std::uint64_t kSymbolsAtOnce = 1024;
    for (std::uint64_t first = 0; first < count; first += kSymbolsAtOnce) {
      const std::uint64_t batch = std::min(kSymbolsAtOnce, count - first);
      const std::vector<std::uint8_t> entries =
          file_.bytes(offset + first * kSymbolSize, batch * kSymbolSize, "dynamic symbols");
      for (std::uint64_t i = 0; i < batch; ++i) {
        if (first + i == 0) {  // the undefined symbol every table starts with
          symbols_.push_back({0, false});
          continue;
        }
        const std::size_t at = static_cast<std::size_t>(i * kSymbolSize);
        const std::uint32_t name = le32(entries, at);
        const std::uint8_t binding = entries[at + 4] >> 4;
        const std::uint8_t type = entries[at + 4] & 0xF;
        const std::uint8_t visibility = entries[at + 5] & 0x3;
        const std::uint16_t section = le16(entries, at + 6);
        symbols_.push_back({name, section != kUndefined});
        if (binding == kLocal) continue;
        const std::string what = "name of dynamic symbol " + std::to_string(first + i);
        if (section == kUndefined) {
          tally_.entry("imports");
          info.imports.push_back(text_at(name, what));
        } else if ((binding == kGlobal || binding == kWeak) &&
                   (type == kFunction || type == kObject || type == kIndirectFunction) &&
                   (visibility == kDefaultVisibility || visibility == kProtectedVisibility)) {
          tally_.entry("exports");
          ExportEntry entry;
          entry.name = text_at(name, what);
          entry.rva = le64(entries, at + 8);
          entry.indirect = type == kIndirectFunction;
          info.exports.push_back(std::move(entry));
        }
      }
    }
  }

  const ByteSource& file_;
  Tally tally_;
  std::vector<Segment> loads_;
  std::optional<Segment> dynamic_;
  bool relro_ = false;
  SectionTable section_table_;
  std::uint64_t strings_offset_ = 0;
  std::uint64_t strings_size_ = 0;
  struct Symbol {
    std::uint32_t name = 0;  // in the dynamic string table
    bool defined = false;
  };
  std::vector<Symbol> symbols_;  // in the table's order
  // Each relocated slot: the relocation's type and symbol.
  std::map<std::uint64_t, std::pair<std::uint32_t, std::uint64_t>> slot_relocations_;
};

}  // namespace

ElfHeader read_elf_header(const ByteSource& file) {
  const std::vector<std::uint8_t> start = file.bytes(0, 20, "ELF identification");
  ElfHeader header;
  header.elf_class = start[4];
  header.byte_order = start[5];
  const auto field = [&](std::size_t at) {
    return header.byte_order == kBigEndian
               ? static_cast<std::uint16_t>(start[at] << 8 | start[at + 1])
               : le16(start, at);
  };
  header.type = field(16);
  header.machine = field(18);
  return header;
}

std::string elf_machine_name(std::uint16_t machine) {
  if (machine == kElfMachineI386) return "32-bit x86";
  if (machine == kElfMachineX8664) return "x86-64";
  if (machine == kElfMachineAarch64) return "ARM64";
  char text[32];
  std::snprintf(text, sizeof text, "machine 0x%X", machine);
  return text;
}

ImageInfo read_elf(const ByteSource& file) { return ElfReader(file).read(); }

}  // namespace host::readers
