// A file read in bounded pieces: the right bytes wherever they are, a clean
// error past the end, what is no regular file refused without waiting on it,
// and a huge file costing no more memory than a small one.
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#endif

#include "byte_source.h"
#include "library_file.h"
#include "reader_test_support.h"

namespace reader_tests {
namespace {

using host::readers::ByteSource;
using host::readers::FileBytes;

std::string error_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "(no error)";
}

std::vector<std::uint8_t> noise(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> bytes(size);
  for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(random());
  return bytes;
}

// Reads of every size at offsets all over a file larger than the window,
// across its edges, against the bytes written.
TEST(FileBytes, ReadsTheBytesAtAnyOffset) {
  const std::vector<std::uint8_t> content = noise(200 * 1024 + 77, 1);
  const ScratchFile file(content);
  const FileBytes source(file.path());
  ASSERT_EQ(source.size(), content.size());
  std::mt19937 random(2);
  const std::size_t sizes[] = {1, 2, 3, 8, 100, 4095, 4097, 32768, 40000, 70000};
  std::vector<std::pair<std::size_t, std::size_t>> reads = {
      {0, content.size()}, {65536 - 3, 8}, {65536 * 2 - 1, 2}, {content.size() - 1, 1}};
  for (int i = 0; i < 3000; ++i) {
    const std::size_t offset = random() % content.size();
    reads.emplace_back(offset,
                       std::min(sizes[random() % std::size(sizes)], content.size() - offset));
  }
  for (const auto& [offset, size] : reads) {
    const std::vector<std::uint8_t> got = source.bytes(offset, size, "a test read");
    ASSERT_TRUE(
        std::equal(got.begin(), got.end(), content.begin() + static_cast<std::ptrdiff_t>(offset)))
        << size << " bytes at " << offset;
  }
  const std::size_t at = 65536 - 5;
  EXPECT_EQ(source.u16(at, "u16"), content[at] | content[at + 1] << 8);
  EXPECT_EQ(source.u32(at, "u32"), get32(content, at));
  EXPECT_EQ(source.u64(at, "u64"), get64(content, at));
}

TEST(FileBytes, ReadingPastTheEndIsAnError) {
  const std::vector<std::uint8_t> content = noise(1000, 3);
  const ScratchFile file(content);
  const FileBytes source(file.path());
  const std::uint64_t reads[][2] = {
      {999, 2}, {1000, 1}, {0, 1001}, {~std::uint64_t{0}, 1}, {~std::uint64_t{0} - 3, 8}};
  for (const auto& read : reads) {
    const std::string error = error_of([&] { source.bytes(read[0], read[1], "the table"); });
    EXPECT_EQ(error.rfind(file.path() + ": the table (", 0), 0u) << error;
    EXPECT_NE(error.find("runs past the end of the file (1000 bytes)"), std::string::npos) << error;
  }
  EXPECT_NE(error_of([&] { source.u64(996, "the field"); }).find("runs past the end"),
            std::string::npos);
  EXPECT_NE(error_of([&] {
              source.bytes(0, ByteSource::kLargestBlock + 1, "the table");
            }).find("is larger than a reader takes at once"),
            std::string::npos);
}

TEST(FileBytes, TextsEndWithinTheirBounds) {
  std::string text("abc\0defgh", 9);
  text.append(ByteSource::kLongestText + 10, 'x');
  text.push_back('\0');
  const std::vector<std::uint8_t> content(text.begin(), text.end());
  const ScratchFile file(content);
  const FileBytes source(file.path());
  EXPECT_EQ(source.text(0, 4, "name", "its table"), "abc");
  EXPECT_EQ(source.text(1, content.size(), "name", "its table"), "bc");
  EXPECT_EQ(source.text(3, 4, "name", "its table"), "");
  EXPECT_EQ(error_of([&] { source.text(4, 9, "the name", "its table"); }),
            file.path() + ": the name is not terminated within its table");
  EXPECT_EQ(error_of([&] { source.text(9, content.size(), "the name", "its table"); }),
            file.path() + ": the name is longer than 65536 bytes");
  EXPECT_EQ(error_of([&] { source.text(4, 4, "the name", "its table"); }),
            file.path() + ": the name is outside its table");
}

// What is no regular file, made fresh for each test: its path, and the reason.
struct NotAFile {
  const char* name;
  std::function<std::string()> make;
  const char* reason;
};

void PrintTo(const NotAFile& case_, std::ostream* out) { *out << case_.name; }

std::vector<NotAFile> not_files() {
  std::vector<NotAFile> cases = {
      {"Missing", [] { return scratch_path(); }, "no such file"},
      {"Directory",
       [] {
         const std::string path = scratch_path();
         std::filesystem::create_directory(path);
         return path;
       },
       "is a directory, not a library"},
  };
#if !defined(_WIN32)
  // A named pipe nobody writes to: opening it for reading would wait forever.
  cases.push_back({"NamedPipe",
                   [] {
                     const std::string path = scratch_path();
                     if (mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("no FIFO");
                     return path;
                   },
                   "is a named pipe, not a library"});
  cases.push_back(
      {"Device", [] { return std::string("/dev/null"); }, "is a device, not a library"});
#endif
  return cases;
}

class NotARegularFile : public testing::TestWithParam<NotAFile> {};

// Each way in refuses it alike: the bytes, the reader, the loaders' check.
TEST_P(NotARegularFile, IsRefusedWithItsReason) {
  const std::string path = GetParam().make();
  const std::string expected = path + ": " + GetParam().reason;
  EXPECT_EQ(error_of([&] { FileBytes source(path); }), expected);
  EXPECT_EQ(error_of([&] { host::read_library_file(path); }), expected);
  EXPECT_EQ(error_of([&] { host::require_loadable_library(path); }), expected);
  std::error_code ignored;
  if (path.rfind("/dev/", 0) != 0) std::filesystem::remove(path, ignored);
}

INSTANTIATE_TEST_SUITE_P(Kinds, NotARegularFile, testing::ValuesIn(not_files()),
                         [](const testing::TestParamInfo<NotAFile>& kind) {
                           return std::string(kind.param.name);
                         });

// A block library made 1 GiB long with a hole: the same facts, read in
// pieces. Natively a child process reads it and its peak memory is measured.
TEST(FileBytes, AGibibyteFileCostsNoMoreThanASmallOne) {
  const LibraryFile& library = own_libraries().front();
  const host::ImageInfo small = host::read_library_file(library.path);
  const ScratchFile file(file_bytes(library.path));
  std::filesystem::resize_file(file.path(), std::uint64_t{1} << 30);
#if defined(_WIN32)
  EXPECT_EQ(describe(host::read_library_file(file.path())), describe(small));
#else
  long resident_pages = 0;
  std::ifstream("/proc/self/statm") >> resident_pages >> resident_pages;
  const long resident_before = resident_pages * sysconf(_SC_PAGESIZE);
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    try {
      _exit(describe(host::read_library_file(file.path())) == describe(small) ? 0 : 1);
    } catch (...) {
      _exit(2);
    }
  }
  int status = 0;
  rusage usage{};
  ASSERT_EQ(wait4(child, &status, 0, &usage), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: other facts, 2: an error";
  const long peak = usage.ru_maxrss * 1024;  // in KiB
  EXPECT_LT(peak - resident_before, 256l << 20) << "the child's peak resident size " << peak
                                                << " against " << resident_before << " at the fork";
#endif
}

}  // namespace
}  // namespace reader_tests
