#include "reader_test_support.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

#include "byte_source.h"
#include "library_reader.h"

namespace reader_tests {

std::string file_name(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

std::vector<std::uint8_t> file_bytes(const std::string& path) {
  std::ifstream stream(path, std::ios::binary);
  if (!stream) throw std::runtime_error("cannot read " + path);
  return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

std::string scratch_path() {
  static std::atomic<unsigned> next{0};
#if defined(_WIN32)
  const long process = _getpid();
#else
  const long process = getpid();
#endif
  return (std::filesystem::temp_directory_path() /
          ("reader_tests_" + std::to_string(process) + "_" + std::to_string(next++)))
      .string();
}

ScratchFile::ScratchFile(const std::vector<std::uint8_t>& bytes) : path_(scratch_path()) {
  std::ofstream stream(path_, std::ios::binary);
  stream.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  if (!stream) throw std::runtime_error("cannot write " + path_);
}

ScratchFile::~ScratchFile() {
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
}

std::uint16_t get16(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes.at(at) | bytes.at(at + 1) << 8);
}

std::uint32_t get32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return get16(bytes, at) | static_cast<std::uint32_t>(get16(bytes, at + 2)) << 16;
}

std::uint64_t get64(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return get32(bytes, at) | static_cast<std::uint64_t>(get32(bytes, at + 4)) << 32;
}

void put16(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint16_t value) {
  bytes.at(at) = static_cast<std::uint8_t>(value);
  bytes.at(at + 1) = static_cast<std::uint8_t>(value >> 8);
}

void put32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
  put16(bytes, at, static_cast<std::uint16_t>(value));
  put16(bytes, at + 2, static_cast<std::uint16_t>(value >> 16));
}

void put64(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint64_t value) {
  put32(bytes, at, static_cast<std::uint32_t>(value));
  put32(bytes, at + 4, static_cast<std::uint32_t>(value >> 32));
}

Outcome read_bytes(const std::string& name, const std::vector<std::uint8_t>& bytes) {
  Outcome outcome;
  try {
    const host::readers::MemoryBytes source(name, bytes);
    outcome.info = host::readers::read_library(source);
  } catch (const std::runtime_error& error) {
    outcome.error = error.what();
  } catch (const std::exception& error) {
    outcome.unexpected = std::string("not a std::runtime_error: ") + error.what();
  }
  return outcome;
}

std::string describe(const host::ImageInfo& info) {
  std::ostringstream text;
  text << std::hex << "format " << info.format << "\nexport table " << info.export_table_name
       << "\n";
  for (const host::ExportEntry& entry : info.exports) {
    text << "export " << entry.name << " ordinal " << entry.ordinal << " rva 0x" << entry.rva
         << " address 0x" << entry.address;
    if (entry.forwarder) text << " forwarded to " << entry.forwarded_to;
    text << "\n";
  }
  for (const std::string& import : info.imports) text << "import " << import << "\n";
  for (const std::string& library : info.needed_libraries) text << "needs " << library << "\n";
  for (const std::string& library : info.delay_loaded_libraries) {
    text << "delay-loads " << library << "\n";
  }
  for (const host::MappedSection& section : info.sections) {
    text << "section " << section.name << (section.writable ? " W" : "")
         << (section.executable ? " X" : "") << " at 0x" << section.address << " size 0x"
         << section.size << "\n";
  }
  text << "version " << info.file_version << "\ndescription " << info.file_description
       << "\ndll characteristics 0x" << info.dll_characteristics << "\nimage size 0x"
       << info.image_size << "\nexecutable stack " << info.executable_stack << "\nfull relro "
       << info.full_relro << "\ntext relocations " << info.text_relocations << "\n";
  return text.str();
}

void expect_clean(const Outcome& outcome, const std::string& name, const std::string& context) {
  EXPECT_EQ(outcome.unexpected, "") << context;
  if (outcome.info) return;
  if (outcome.unexpected.empty()) {
    EXPECT_EQ(outcome.error.rfind(name + ": ", 0), 0u) << context << ": " << outcome.error;
    EXPECT_EQ(outcome.error.find('\n'), std::string::npos) << context << ": " << outcome.error;
    EXPECT_GT(outcome.error.size(), name.size() + 2) << context << ": no reason given";
  }
}

std::optional<std::size_t> pe_file_offset(const std::vector<std::uint8_t>& bytes,
                                          std::uint32_t rva) {
  const std::size_t nt = get32(bytes, 0x3C);
  const std::size_t table = nt + 24 + get16(bytes, nt + 20);
  for (std::size_t i = 0; i < get16(bytes, nt + 6); ++i) {
    const std::size_t at = table + 40 * i;
    const std::uint32_t virtual_size = get32(bytes, at + 8);
    const std::uint32_t address = get32(bytes, at + 12);
    const std::uint32_t raw_size = get32(bytes, at + 16);
    const std::uint32_t extent = std::min(virtual_size != 0 ? virtual_size : raw_size, raw_size);
    if (rva >= address && rva - address < extent) return get32(bytes, at + 20) + (rva - address);
  }
  return std::nullopt;
}

namespace {

// (p_offset, p_vaddr, p_filesz) of each program header of `type`.
std::vector<std::array<std::uint64_t, 3>> elf_segments(const std::vector<std::uint8_t>& bytes,
                                                       std::uint32_t type) {
  std::vector<std::array<std::uint64_t, 3>> segments;
  const std::uint64_t table = get64(bytes, 32);
  for (std::size_t i = 0; i < get16(bytes, 56); ++i) {
    const std::size_t at = table + 56 * i;
    if (get32(bytes, at) == type) {
      segments.push_back({get64(bytes, at + 8), get64(bytes, at + 16), get64(bytes, at + 32)});
    }
  }
  return segments;
}

}  // namespace

std::optional<std::size_t> elf_dynamic_entry(const std::vector<std::uint8_t>& bytes,
                                             std::uint64_t tag) {
  for (const auto& [offset, address, size] : elf_segments(bytes, 2)) {
    for (std::size_t at = offset; at + 16 <= offset + size; at += 16) {
      if (get64(bytes, at) == tag) return at;
      if (get64(bytes, at) == 0) break;
    }
  }
  return std::nullopt;
}

std::optional<std::size_t> elf_file_offset(const std::vector<std::uint8_t>& bytes,
                                           std::uint64_t address) {
  for (const auto& [offset, start, size] : elf_segments(bytes, 1)) {
    if (address >= start && address - start < size) return offset + (address - start);
  }
  return std::nullopt;
}

}  // namespace reader_tests
