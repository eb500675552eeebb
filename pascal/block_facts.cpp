// What the Pascal host's tests need to know of a block, from the definition
// its library is compiled from, for pascal_test.cmake to read:
//
//   block_facts NAME [TABLE]
//   inputs 3
//   raises nothing: REASON         only when no input can raise an exception
//   example<TAB>2 3 4<TAB>4002A000000000000000 BFFEAAAAAAAAAAAAAAAB
//
// one example line per worked example, in the definition's order. Given the
// block's MPFR table, also the first row of it that suggests each exception
// (pascal_test.cmake says what suggests which), after a line with the
// number of rows read; a CMake loop over the 25,000 rows took seconds:
//
//   table 25000 rows
//   suggests zero_divide<TAB>7<TAB>3FFF8000000000000000 00000000000000000000
//
// (the row counted from the table's first line). A table that cannot be
// opened gives no table line; one without 037F and 0F7F among its control
// words gives no suggestion. Exit 2 for a name the tests do not know.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "known_blocks.h"

namespace {

// The words of text between single spaces; none in an empty text.
std::vector<std::string_view> words_of(std::string_view text) {
  std::vector<std::string_view> words;
  if (text.empty()) return words;
  std::size_t start = 0;
  while (true) {
    const std::size_t space = text.find(' ', start);
    words.push_back(text.substr(start, space - start));
    if (space == std::string_view::npos) return words;
    start = space + 1;
  }
}

// On the 20 hex digits of a value, sign and exponent first, as the table
// writes them: the exponent all ones, or all zeros.
bool top_exponent(std::string_view value) {
  return value.size() >= 4 && (value[0] == '7' || value[0] == 'F') && value.substr(1, 3) == "FFF";
}
bool zero_exponent(std::string_view value) {
  return value.size() >= 4 && (value[0] == '0' || value[0] == '8') && value.substr(1, 3) == "000";
}

bool is_quiet_nan(std::string_view value) {
  return top_exponent(value) && value.size() >= 5 && value[4] >= 'C' && value[4] <= 'F';
}

// An exponent below 7FFF and, above 0, the integer bit set.
bool is_finite(std::string_view value) {
  const bool integer_bit_clear = value.size() >= 5 && value[4] >= '0' && value[4] <= '7';
  return !top_exponent(value) && (!integer_bit_clear || zero_exponent(value));
}

bool is_infinite(std::string_view value) {
  return value == "7FFF8000000000000000" || value == "FFFF8000000000000000";
}

struct Suggestion {
  long row = 0;
  std::string inputs;
};

// The first row that suggests each exception, read as pascal_test.cmake
// describes it, or nothing for a file that cannot be opened.
std::optional<long> scan_table(const char* path, Suggestion& invalid, Suggestion& zero_divide,
                               Suggestion& overflow) {
  std::ifstream table(path);
  std::string line;
  if (!table || !std::getline(table, line)) return std::nullopt;
  const std::string_view marker = "control words ";
  const std::size_t words_at = line.find(marker);
  std::vector<std::string> words;
  if (words_at != std::string::npos)
    for (std::string_view word : words_of(std::string_view(line).substr(words_at + marker.size())))
      words.emplace_back(word);
  const auto column = [&](const char* word) {
    const auto found = std::find(words.begin(), words.end(), word);
    return found == words.end() ? -1L : static_cast<long>(found - words.begin());
  };
  const long nearest = column("037F");
  const long towards_zero = column("0F7F");
  const bool scanning = nearest >= 0 && towards_zero >= 0;
  std::vector<bool> finite_seen;
  std::map<std::size_t, Suggestion> zero_divide_of_output;
  std::vector<std::size_t> zero_divide_outputs;  // in the order first seen
  long row_number = 1;
  long rows = 0;
  while (std::getline(table, line)) {
    if (line.empty() || !((line[0] >= '0' && line[0] <= '9') || (line[0] >= 'A' && line[0] <= 'F')))
      continue;
    ++rows;
    ++row_number;
    if (!scanning || (invalid.row && overflow.row && zero_divide.row)) continue;
    const std::string_view row = line;
    const std::size_t split = row.find("  ");
    if (split == std::string_view::npos) continue;
    const std::string_view inputs = row.substr(0, split);
    const std::vector<std::string_view> results = words_of(row.substr(split + 2));
    const std::size_t outputs = results.size() / words.size();
    bool finite = true;
    bool quiet_nan = false;
    for (std::string_view value : words_of(inputs)) {
      quiet_nan = quiet_nan || is_quiet_nan(value);
      finite = finite && is_finite(value);
    }
    if (finite_seen.size() < outputs) finite_seen.resize(outputs, false);
    for (std::size_t output = 0; output < outputs; ++output) {
      const std::string_view result = results[nearest * outputs + output];
      const std::string_view result_towards_zero = results[towards_zero * outputs + output];
      if (!quiet_nan && !invalid.row && result == "FFFFC000000000000000")
        invalid = {row_number, std::string(inputs)};
      if (!finite) continue;
      if (!is_infinite(result)) {
        finite_seen[output] = true;
      } else if (!is_infinite(result_towards_zero)) {
        if (!overflow.row) overflow = {row_number, std::string(inputs)};
      } else if (!zero_divide_of_output.count(output)) {
        zero_divide_of_output[output] = {row_number, std::string(inputs)};
        zero_divide_outputs.push_back(output);
      }
    }
    // The first infinite result of an output that is finite elsewhere.
    for (std::size_t output : zero_divide_outputs) {
      if (finite_seen[output]) {
        zero_divide = zero_divide_of_output[output];
        break;
      }
    }
  }
  return rows;
}

}  // namespace

int main(int argc, char** argv) {
  const host::KnownBlock* block =
      argc == 2 || argc == 3 ? host::find_known_block(argv[1]) : nullptr;
  if (block == nullptr) {
    std::fprintf(stderr, "usage: block_facts NAME [TABLE], NAME one of %s\n",
                 host::known_block_names().c_str());
    return 2;
  }
  std::printf("inputs %zu\n", block->inputs.size());
  const std::string no_exception = host::why_no_exception_can_arise(*block);
  if (!no_exception.empty()) std::printf("raises nothing: %s\n", no_exception.c_str());
  for (const block::Example& example : block->examples)
    std::printf("example\t%s\t%s\n", example.inputs, example.outputs);
  if (argc == 3) {
    Suggestion invalid, zero_divide, overflow;
    if (const std::optional<long> rows = scan_table(argv[2], invalid, zero_divide, overflow)) {
      std::printf("table %ld rows\n", *rows);
      for (const auto& [kind, suggestion] :
           {std::pair{"invalid", &invalid}, std::pair{"zero_divide", &zero_divide},
            std::pair{"overflow", &overflow}})
        if (suggestion->row)
          std::printf("suggests %s\t%ld\t%s\n", kind, suggestion->row, suggestion->inputs.c_str());
    }
  }
  return 0;
}
