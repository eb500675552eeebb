// plot_csv IN.csv OUT.svg INPUTS [--x] [--title TEXT]: a CSV file of a run
// drawn by cli::Plot, for the tests that parse and render the picture.
// plot_csv --long-run ROWS OUT.svg: a run too long for a file, made up.
//
// Columns: with --x, first the column drawn over; then INPUTS input
// columns; then the outputs, up to the first column named "error" (calc's
// last), apart from one named "differs", whose non-empty cells other than
// 0 mark their row. An empty output cell is a row without a result. A
// header name may spell any byte as %XX, so that a test can give a pin a
// name that no CSV line can carry.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "csv.h"
#include "extended.h"
#include "plot.h"

namespace {

std::string percent_decoded(const std::string& text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      bytes += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      bytes += text[i];
    }
  }
  return bytes;
}

long double number(const std::string& text, std::size_t line) {
  const auto value = host::parse_extended(text);
  if (!value) {
    throw std::runtime_error("line " + std::to_string(line) + ": not a number: " + text);
  }
  return host::to_long_double(*value);
}

void write(const cli::Plot& plot, const char* path) {
  std::ofstream out(path, std::ios::binary);
  out << plot.svg();
  out.close();
  if (!out) throw std::runtime_error(std::string(path) + ": cannot be written");
}

// A chirp and a ramp, their product, a stretch of NaN, infinities now and
// then, and a few rows that differ: the envelope of every kind of mark.
void long_run(std::uint64_t rows, const char* path) {
  cli::Plot plot({"E0", "E1"}, {"A"}, "", "a made-up run of " + std::to_string(rows) + " rows");
  for (std::uint64_t row = 0; row < rows; ++row) {
    const long double t = static_cast<long double>(row) / static_cast<long double>(rows);
    const long double chirp = 100 * std::sin(40 * t * t * 6.283185307179586L);
    const long double e0 =
        row % 100000 == 77 ? std::numeric_limits<long double>::infinity() : chirp;
    const long double e1 =
        t > 0.6L && t < 0.62L ? std::numeric_limits<long double>::quiet_NaN() : t;
    const std::optional<long double> a =
        row % 250000 == 3 ? std::nullopt : std::optional<long double>(chirp * t);
    plot.add_row(std::nullopt, {e0, e1}, {a}, row % 300000 == 11);
  }
  write(plot, path);
}

int run(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--long-run") {
    long_run(std::stoull(argv[2]), argv[3]);
    return 0;
  }
  if (argc < 4)
    throw std::runtime_error("usage: plot_csv IN.csv OUT.svg INPUTS [--x] [--title TEXT]");
  const std::size_t input_count = std::stoul(argv[3]);
  bool with_x = false;
  std::string title;
  for (int i = 4; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--x") {
      with_x = true;
    } else if (option == "--title" && i + 1 < argc) {
      title = argv[++i];
    } else {
      throw std::runtime_error("unknown option " + option);
    }
  }
  const auto in = cli::open_input(argv[1]);
  cli::CsvReader reader(*in);
  cli::CsvLine line;
  if (!reader.next(line) || !line.error.empty()) throw std::runtime_error("no header line");
  const std::size_t first_input = with_x ? 1 : 0, first_output = first_input + input_count;
  if (line.fields.size() < first_output) throw std::runtime_error("fewer columns than inputs");
  std::vector<std::string> inputs, outputs;
  std::vector<std::size_t> output_columns;
  std::optional<std::size_t> differs_column;
  for (std::size_t i = first_input; i < first_output; ++i) {
    inputs.push_back(percent_decoded(line.fields[i]));
  }
  for (std::size_t i = first_output; i < line.fields.size(); ++i) {
    const std::string name = percent_decoded(line.fields[i]);
    if (name == "error") break;
    if (name == "differs") {
      differs_column = i;
    } else {
      outputs.push_back(name);
      output_columns.push_back(i);
    }
  }
  cli::Plot plot(inputs, outputs, with_x ? percent_decoded(line.fields[0]) : "", title);
  std::vector<std::optional<long double>> input_values(inputs.size());
  std::vector<std::optional<long double>> output_values(outputs.size());
  while (reader.next(line)) {
    if (!line.error.empty()) throw std::runtime_error(line.error);
    if (line.blank()) continue;
    const auto field = [&](std::size_t column) {
      return column < line.fields.size() ? line.fields[column] : std::string();
    };
    std::optional<long double> x;
    if (with_x && !field(0).empty()) x = number(field(0), line.number);
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      input_values[i] = number(field(first_input + i), line.number);
    }
    for (std::size_t i = 0; i < outputs.size(); ++i) {
      const std::string text = field(output_columns[i]);
      output_values[i] = text.empty() ? std::nullopt : std::optional(number(text, line.number));
    }
    const bool differs =
        differs_column && !field(*differs_column).empty() && field(*differs_column) != "0";
    plot.add_row(x, input_values, output_values, differs);
  }
  write(plot, argv[2]);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "plot_csv: %s\n", error.what());
    return 1;
  }
}
