// A picture of a run: each input and output pin over the rows, or over a
// numeric column carried through, as one SVG document.
//
// Rows are summarised as they come, in at most max_buckets() buckets of
// consecutive rows: while a run has no more rows than that, each bucket is
// one row and the picture is exact; beyond, neighbouring buckets are merged
// two by two, and each keeps, for every pin, its least and greatest finite
// value and where they were. The lines pass through those points in the
// order of the rows, so that a run of any length draws its true envelope in
// the same memory.
//
// NaN and infinite values are counted and marked, never drawn as a line nor
// taken into an axis: a NaN, or a row with no value, is a grey or yellow
// band across the pin's panel, +inf a tick above it and -inf a tick below;
// the line breaks across them. Rows marked as differing (compare) are red
// bands across the outputs' panels.
//
//   cli::Plot plot(pins.inputs, pins.outputs, "");  // x: the row number
//   for (each row) plot.add_row(std::nullopt, inputs, outputs);
//   write plot.svg() to the file
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "extended.h"

namespace cli {

class Plot {
 public:
  // Buckets per pin at most: a run of up to this many rows is drawn row by
  // row. A block of many pins gets fewer (a power of two, 128 at least), so
  // that the buckets of all its pins (255 of each kind at most) stay within
  // kBucketBytes.
  static constexpr std::size_t kMaxBuckets = 4096;
  static constexpr std::size_t kBucketBytes = 8 << 20;

  // The series are the input pins, then the output pins, in that order.
  // `x_name` names the column the rows are drawn over; empty, they are drawn
  // over their numbers (from 1) and the axis is "row". `title`, if given,
  // heads the picture.
  Plot(std::vector<std::string> inputs, std::vector<std::string> outputs, std::string x_name,
       std::string title = "");

  // One row: its x (ignored when `x_name` is empty; a row without a finite x
  // has no place on the axis, and is only counted), its inputs and outputs
  // (std::nullopt where the row has no value: a field that is no number, an
  // evaluation that gave no result) and whether it differs. Throws
  // std::invalid_argument when the counts are not the pins'.
  void add_row(std::optional<long double> x, const std::vector<std::optional<long double>>& inputs,
               const std::vector<std::optional<long double>>& outputs, bool differs = false);

  // One complete SVG document (UTF-8): the same rows give the same bytes.
  std::string svg() const;

  // What the picture is drawn from.
  // One series over the rows of one bucket.
  struct Cell {
    std::uint64_t finite = 0, nan = 0, positive_infinity = 0, negative_infinity = 0,
                  missing = 0;  // no value
    // The least and greatest finite values, each at the first row holding
    // it (counted from 0 among the rows placed) and that row's x.
    long double min = 0, max = 0, min_x = 0, max_x = 0;
    std::uint64_t min_row = 0, max_row = 0;
  };
  struct Bucket {
    std::uint64_t first_row = 0, rows = 0, differs = 0;
    long double x_min = 0, x_max = 0;
  };
  std::size_t series_count() const { return names_.size(); }
  const std::string& name(std::size_t series) const { return names_.at(series); }
  const std::string& x_name() const { return x_name_; }
  const std::string& title() const { return title_; }
  std::size_t input_count() const { return input_count_; }
  std::size_t output_count() const { return names_.size() - input_count_; }
  std::uint64_t rows() const { return rows_; }  // placed on the axis
  std::uint64_t rows_without_x() const { return rows_without_x_; }
  std::uint64_t rows_per_bucket() const { return rows_per_bucket_; }
  std::size_t bucket_count() const { return buckets_.size(); }
  std::size_t max_buckets() const { return max_buckets_; }
  const Bucket& bucket(std::size_t index) const { return buckets_.at(index); }
  const Cell& cell(std::size_t bucket, std::size_t series) const {
    return cells_.at(bucket * names_.size() + series);
  }

 private:
  void add_value(Cell& cell, std::optional<long double> value, long double x);  // at row rows_
  void merge_pairs();

  std::vector<std::string> names_;
  std::size_t input_count_, max_buckets_ = kMaxBuckets;
  std::string x_name_, title_;
  std::vector<Bucket> buckets_;
  std::vector<Cell> cells_;  // bucket by bucket, series_count() each
  std::uint64_t rows_ = 0, rows_without_x_ = 0, rows_per_bucket_ = 1;
};

// The file a plot goes to, opened before a run so that a path that cannot be
// written is told before any work is done. Both throw std::runtime_error
// "cannot write the plot PATH: REASON".
class PlotFile {
 public:
  explicit PlotFile(const std::string& path);
  void write(const Plot& plot);

 private:
  [[noreturn]] void failed() const;

  std::string path_;
  std::ofstream file_;
};

// Text of no known encoding made fit for an XML text node or attribute:
// valid UTF-8 is kept; each invalid sequence becomes U+FFFD (as the Unicode
// standard's decoders replace it); a control character is spelled \xNN
// (U+0080 to U+009F as \u00NN); a noncharacter XML refuses becomes U+FFFD;
// and & < > " ' are entities.
std::string svg_text(const std::string& bytes);

// Values as --plot draws them: `count` of them, each as a long double, or
// none at all where there are not `count` (a row refused, a call that
// faulted). And a field, or the value read from it, as the axis a plot is
// drawn over: a finite number, or none.
std::vector<std::optional<long double>> plotted(const std::vector<host::ExtendedBytes>& values,
                                                std::size_t count);
std::optional<long double> plotted_x(const std::optional<host::ExtendedBytes>& value);
std::optional<long double> plotted_x(const std::string& field);

}  // namespace cli
