// What the reader tests share: the block libraries on disk, scratch files,
// little-endian fields to damage copies with, and reading bytes as a file.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "image_info.h"

namespace reader_tests {

// A block library with the description its version resource was built with.
struct LibraryFile {
  std::string block;
  std::string path;
  std::string description;
};

inline void PrintTo(const LibraryFile& file, std::ostream* out) { *out << file.path; }

// This build's block libraries (shipped and fixture blocks).
const std::vector<LibraryFile>& own_libraries();
// The shipped blocks as the other system's builds put them in dist/, which
// may not have run.
const std::vector<LibraryFile>& other_system_libraries();

std::string file_name(const std::string& path);
std::vector<std::uint8_t> file_bytes(const std::string& path);

// A file of the temporary folder, gone again when this goes.
class ScratchFile {
 public:
  explicit ScratchFile(const std::vector<std::uint8_t>& bytes);
  ~ScratchFile();
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};
// A fresh name in the temporary folder, for files a test makes itself.
std::string scratch_path();

std::uint16_t get16(const std::vector<std::uint8_t>& bytes, std::size_t at);
std::uint32_t get32(const std::vector<std::uint8_t>& bytes, std::size_t at);
std::uint64_t get64(const std::vector<std::uint8_t>& bytes, std::size_t at);
void put16(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint16_t value);
void put32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value);
void put64(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint64_t value);

// What reading `bytes` under `name` gave: the facts, or the error.
struct Outcome {
  std::optional<host::ImageInfo> info;
  std::string error;       // a std::runtime_error's text
  std::string unexpected;  // any other exception: a defect of the reader
};
Outcome read_bytes(const std::string& name, const std::vector<std::uint8_t>& bytes);

// Every fact as text, so that two readings compare with a readable difference.
std::string describe(const host::ImageInfo& info);

// Fails unless `outcome` is facts, or an error of one line that names the file.
void expect_clean(const Outcome& outcome, const std::string& name, const std::string& context);

// Where an RVA's bytes are in a PE file, by its section table; nothing when
// no section holds them.
std::optional<std::size_t> pe_file_offset(const std::vector<std::uint8_t>& bytes,
                                          std::uint32_t rva);
// Where an ELF file's dynamic entry with `tag` is, by its program headers.
std::optional<std::size_t> elf_dynamic_entry(const std::vector<std::uint8_t>& bytes,
                                             std::uint64_t tag);
// Where an ELF virtual address's bytes are, by its LOAD segments.
std::optional<std::size_t> elf_file_offset(const std::vector<std::uint8_t>& bytes,
                                           std::uint64_t address);

}  // namespace reader_tests
