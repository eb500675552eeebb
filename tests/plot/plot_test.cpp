// cli::Plot: a run of any length kept in bounded memory with its envelope
// intact, values that are no numbers counted and marked but never drawn,
// and text from a library made safe for the document.
#include "plot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "extended.h"

namespace {

using cli::Plot;

constexpr long double kNaN = std::numeric_limits<long double>::quiet_NaN();
constexpr long double kInf = std::numeric_limits<long double>::infinity();

// Rows of one input and one output.
void add(Plot& plot, std::optional<long double> input, std::optional<long double> output,
         bool differs = false) {
  plot.add_row(std::nullopt, {input}, {output}, differs);
}

// Every match of group 1 of `pattern` in `text`.
std::vector<std::string> all_of(const std::string& text, const std::string& pattern) {
  std::vector<std::string> found;
  const std::regex expression(pattern);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), expression);
       it != std::sregex_iterator(); ++it) {
    found.push_back((*it)[1].str());
  }
  return found;
}

// The points of each subpath of a path's d attribute.
std::vector<std::vector<std::pair<double, double>>> subpaths(const std::string& d) {
  std::vector<std::vector<std::pair<double, double>>> result;
  const std::regex point("([ML])([-0-9.]+) ([-0-9.]+)");
  for (auto it = std::sregex_iterator(d.begin(), d.end(), point); it != std::sregex_iterator();
       ++it) {
    if ((*it)[1] == "M") result.emplace_back();
    result.back().emplace_back(std::stod((*it)[2]), std::stod((*it)[3]));
  }
  return result;
}

// The points of each stroke of one kind ("line", "dots") in a panel.
std::vector<std::vector<std::pair<double, double>>> strokes(const std::string& panel,
                                                            const std::string& kind) {
  const auto paths = all_of(panel, "<path class=\"" + kind + "\"[^>]* d=\"([^\"]*)\"");
  return paths.empty() ? std::vector<std::vector<std::pair<double, double>>>{}
                       : subpaths(paths.at(0));
}

// The pseudo-random signal of the long runs, of few enough values that a
// bucket's least or greatest often comes twice; with a spike and a dip
// where no other row comes near them.
long double wave(std::uint64_t row) {
  if (row == 1234567) return 1e30L;
  if (row == 2345678) return -1e30L;
  std::uint64_t mixed = row + 0x9E3779B97F4A7C15ull;  // splitmix64
  mixed = (mixed ^ (mixed >> 30)) * 0xBF58476D1CE4E5B9ull;
  mixed = (mixed ^ (mixed >> 27)) * 0x94D049BB133111EBull;
  return static_cast<long double>((mixed ^ (mixed >> 31)) % 16000) - 8000;
}
bool output_is_nan(std::uint64_t row) { return row % 999983 == 5; }

TEST(PlotBuckets, FirstRowsExactThenNeighboursMergedInPairs) {
  Plot plot({"E0"}, {"A"}, "");
  for (std::size_t row = 0; row < Plot::kMaxBuckets; ++row) {
    add(plot, 3.0L * row, -static_cast<long double>(row));
  }
  ASSERT_EQ(plot.rows_per_bucket(), 1u);
  ASSERT_EQ(plot.bucket_count(), Plot::kMaxBuckets);
  for (std::size_t row = 0; row < Plot::kMaxBuckets; ++row) {
    const Plot::Cell& input = plot.cell(row, 0);
    EXPECT_EQ(input.min, 3.0L * row);
    EXPECT_EQ(input.max, 3.0L * row);
    EXPECT_EQ(input.min_x, row + 1.0L) << "rows are numbered from 1";
    EXPECT_EQ(plot.cell(row, 1).min, -static_cast<long double>(row));
  }
  add(plot, -1, 7);  // one row more: pairs merged
  EXPECT_EQ(plot.rows_per_bucket(), 2u);
  ASSERT_EQ(plot.bucket_count(), Plot::kMaxBuckets / 2 + 1);
  const Plot::Cell& first = plot.cell(0, 0);
  EXPECT_EQ(first.min, 0);
  EXPECT_EQ(first.max, 3);
  EXPECT_EQ(first.min_row, 0u);
  EXPECT_EQ(first.max_row, 1u);
  EXPECT_EQ(plot.bucket(1).first_row, 2u);
  EXPECT_EQ(plot.bucket(1).x_min, 3);
  EXPECT_EQ(plot.bucket(1).x_max, 4);
  const Plot::Cell& last = plot.cell(Plot::kMaxBuckets / 2, 1);
  EXPECT_EQ(last.min, 7);
  EXPECT_EQ(last.min_row, Plot::kMaxBuckets);
  EXPECT_EQ(plot.bucket(Plot::kMaxBuckets / 2).rows, 1u);
}

// Millions of rows: no more buckets than the bound, and no fewer than half
// of it, and each bucket holds exactly the least and greatest values of its
// rows, where they first occur, and how many NaN it had.
TEST(PlotBuckets, MillionsOfRowsKeepTheEnvelopeInBoundedBuckets) {
  constexpr std::uint64_t kRows = 4'000'000;
  Plot plot({"E0"}, {"A"}, "");
  for (std::uint64_t row = 0; row < kRows; ++row) {
    add(plot, wave(row), output_is_nan(row) ? kNaN : -wave(row));
  }
  ASSERT_LE(plot.bucket_count(), Plot::kMaxBuckets);
  ASSERT_GT(plot.bucket_count(), Plot::kMaxBuckets / 2);
  const std::uint64_t width = plot.rows_per_bucket();
  EXPECT_EQ(plot.rows(), kRows);
  for (std::size_t b = 0; b < plot.bucket_count(); ++b) {
    const std::uint64_t begin = b * width, end = std::min(kRows, begin + width);
    ASSERT_EQ(plot.bucket(b).first_row, begin);
    ASSERT_EQ(plot.bucket(b).rows, end - begin);
    long double min = wave(begin), max = wave(begin);
    std::uint64_t min_row = begin, max_row = begin, nan = 0;
    for (std::uint64_t row = begin; row < end; ++row) {
      if (wave(row) < min) min = wave(row), min_row = row;
      if (wave(row) > max) max = wave(row), max_row = row;
      if (output_is_nan(row)) ++nan;
    }
    const Plot::Cell& input = plot.cell(b, 0);
    ASSERT_EQ(input.min, min) << "bucket " << b;
    ASSERT_EQ(input.max, max) << "bucket " << b;
    ASSERT_EQ(input.min_row, min_row) << "bucket " << b;
    ASSERT_EQ(input.max_row, max_row) << "bucket " << b;
    ASSERT_EQ(input.min_x, min_row + 1.0L) << "bucket " << b;
    ASSERT_EQ(plot.cell(b, 1).nan, nan) << "bucket " << b;
    ASSERT_EQ(plot.cell(b, 1).finite + nan, end - begin) << "bucket " << b;
  }
  EXPECT_EQ(plot.cell(1234567 / width, 0).max, 1e30L);
  EXPECT_EQ(plot.cell(2345678 / width, 0).min, -1e30L);
  // The picture is as large as for a few thousand rows, and says what a
  // point stands for.
  Plot small({"E0"}, {"A"}, "");
  for (std::uint64_t row = 0; row < 2 * Plot::kMaxBuckets; ++row) add(small, wave(row), -wave(row));
  const std::string picture = plot.svg();
  EXPECT_LT(picture.size(), small.svg().size() * 3 / 2);
  EXPECT_NE(picture.find("4000000 rows, drawn through the least and greatest value of each " +
                         std::to_string(width) + " rows"),
            std::string::npos);
}

// A block of many pins keeps fewer buckets of each, within the same bytes,
// and still merges them in pairs.
TEST(PlotBuckets, ManyPinsShareTheBucketBytes) {
  const std::vector<std::string> outputs(255, "A");
  Plot plot({"E0"}, outputs, "");
  const std::vector<std::optional<long double>> values(outputs.size(), 1.0L);
  for (int row = 0; row < 20000; ++row) plot.add_row(std::nullopt, {1.0L * row}, values);
  EXPECT_LT(plot.max_buckets(), Plot::kMaxBuckets);
  EXPECT_GE(plot.max_buckets(), 128u);
  EXPECT_LE(plot.bucket_count(), plot.max_buckets());
  EXPECT_GT(plot.bucket_count(), plot.max_buckets() / 2);
  EXPECT_LE(plot.bucket_count() * plot.series_count() * sizeof(Plot::Cell), Plot::kBucketBytes);
  const std::uint64_t width = plot.rows_per_bucket();
  EXPECT_EQ(plot.cell(3, 0).min, 3.0L * width);
  EXPECT_EQ(plot.cell(3, 0).max, 4.0L * width - 1);
}

// What is no finite number is counted by kind and leaves the least and
// greatest finite values alone. An encoding the x87 does not support (an
// unnormal: exponent set, integer bit clear) is a NaN, as the x87 reads it.
TEST(PlotValues, ValuesThatAreNoNumbersAreCountedNotKept) {
  const long double unnormal = host::to_long_double(host::make_extended(false, 0x4000, 1ull << 62));
  Plot plot({"E0"}, {"A"}, "");
  add(plot, 5, 1);
  add(plot, kNaN, kNaN);
  add(plot, kInf, std::nullopt);
  add(plot, -kInf, -kInf);
  add(plot, unnormal, kInf);
  add(plot, -2, std::nullopt);
  add(plot, std::nullopt, 3);
  ASSERT_EQ(plot.bucket_count(), 7u);
  struct Expected {
    std::uint64_t finite, nan, positive, negative, missing;
  };
  const Expected inputs[] = {{1, 0, 0, 0, 0}, {0, 1, 0, 0, 0}, {0, 0, 1, 0, 0}, {0, 0, 0, 1, 0},
                             {0, 1, 0, 0, 0}, {1, 0, 0, 0, 0}, {0, 0, 0, 0, 1}};
  const Expected outputs[] = {{1, 0, 0, 0, 0}, {0, 1, 0, 0, 0}, {0, 0, 0, 0, 1}, {0, 0, 0, 1, 0},
                              {0, 0, 1, 0, 0}, {0, 0, 0, 0, 1}, {1, 0, 0, 0, 0}};
  for (std::size_t row = 0; row < 7; ++row) {
    for (std::size_t series = 0; series < 2; ++series) {
      const Expected& expected = series == 0 ? inputs[row] : outputs[row];
      const Plot::Cell& cell = plot.cell(row, series);
      SCOPED_TRACE("row " + std::to_string(row) + " series " + std::to_string(series));
      EXPECT_EQ(cell.finite, expected.finite);
      EXPECT_EQ(cell.nan, expected.nan);
      EXPECT_EQ(cell.positive_infinity, expected.positive);
      EXPECT_EQ(cell.negative_infinity, expected.negative);
      EXPECT_EQ(cell.missing, expected.missing);
    }
  }
  EXPECT_EQ(plot.cell(0, 0).min, 5);
  EXPECT_EQ(plot.cell(5, 0).max, -2);
  EXPECT_THROW(plot.add_row(std::nullopt, {1, 2}, {3}), std::invalid_argument);
}

// A block may have no pins at all: its rows are still counted.
TEST(PlotValues, APlotOfNoPinsCountsItsRows) {
  Plot plot({}, {}, "");
  for (int row = 0; row < 3; ++row) plot.add_row(std::nullopt, {}, {});
  EXPECT_EQ(plot.rows(), 3u);
  EXPECT_NE(plot.svg().find(">3 rows<"), std::string::npos);
}

// A row without a number in the column drawn over has no place: counted,
// and said so, never put at 0.
TEST(PlotValues, RowsWithoutAnXAreCountedApart) {
  Plot plot({"E0"}, {"A"}, "time");
  plot.add_row(10, {1}, {1});
  plot.add_row(std::nullopt, {100}, {100});
  plot.add_row(kNaN, {100}, {100});
  plot.add_row(40, {4}, {4});
  EXPECT_EQ(plot.rows(), 2u);
  EXPECT_EQ(plot.rows_without_x(), 2u);
  EXPECT_EQ(plot.cell(1, 0).min_x, 40);
  EXPECT_EQ(plot.cell(1, 0).max, 4);
  const std::string picture = plot.svg();
  EXPECT_NE(picture.find("2 rows; 2 rows with no number in time not drawn"), std::string::npos);
  EXPECT_NE(picture.find(">time</text>"), std::string::npos) << "the x axis title";
}

// The picture of 1, 2, NaN, 3, 4 with infinities and rows without result
// among the outputs: the line breaks at the NaN (a NaN band between its two
// pieces), the axis is the finite values' (1-2-5 ticks from 0 to 10), and
// each kind of mark is there once.
TEST(PlotSvg, LineBreaksAcrossNaNAndTheAxisIsTheFiniteValues) {
  Plot plot({"E0"}, {"A"}, "");
  add(plot, 1, 0);
  add(plot, 2, kInf);
  add(plot, kNaN, 10);
  add(plot, 3, std::nullopt);
  add(plot, 4, -kInf);
  add(plot, 10, 5);
  const std::string picture = plot.svg();

  const auto panels = all_of(picture, "<g class=\"panel\">\n([^]*?)</g>");
  ASSERT_EQ(panels.size(), 2u);
  const auto input = strokes(panels[0], "line");
  ASSERT_EQ(input.size(), 2u) << panels[0];
  ASSERT_EQ(input[0].size(), 2u);
  ASSERT_EQ(input[1].size(), 3u);
  EXPECT_TRUE(strokes(panels[0], "dots").empty());
  // Larger values are higher up: a smaller y.
  EXPECT_GT(input[0][0].second, input[0][1].second);
  EXPECT_GT(input[1][1].second, input[1][2].second);
  // The output: 0 alone (+inf next), 10 alone (between +inf and no value),
  // 5 alone: three dots and no line.
  EXPECT_TRUE(strokes(panels[1], "line").empty());
  const auto output = strokes(panels[1], "dots");
  ASSERT_EQ(output.size(), 3u) << panels[1];
  EXPECT_EQ(output[2][0].second, (output[0][0].second + output[1][0].second) / 2)
      << "5 half way between 0 and 10";
  EXPECT_GT(output[0][0].second, output[1][0].second);

  const auto nan = all_of(picture, "<path class=\"nan\"[^>]* d=\"M([-0-9.]+) [^H]*H([-0-9.]+)");
  ASSERT_EQ(nan.size(), 1u);
  const double nan_left = std::stod(nan[0]);
  EXPECT_GT(nan_left, input[0][1].first);
  EXPECT_LT(nan_left, input[1][0].first);
  for (const char* mark : {"positive-infinity", "negative-infinity", "missing"}) {
    EXPECT_EQ(all_of(picture, std::string("(<path class=\"") + mark + "\")").size(), 1u) << mark;
  }
  EXPECT_EQ(all_of(picture, "(<path class=\"differs\")").size(), 0u);
  for (const char* legend :
       {">NaN: 1<", ">+inf (above): 1<", ">-inf (below): 1<", ">no value: 1<"}) {
    EXPECT_NE(picture.find(legend), std::string::npos) << legend;
  }

  // The first panel's y labels (the ones right-aligned), then the second's.
  const auto labels = all_of(picture, "text-anchor=\"end\">([^<]*)<");
  const std::vector<std::string> expected = {"0", "2", "4", "6", "8", "10",
                                             "0", "2", "4", "6", "8", "10"};
  EXPECT_EQ(labels, expected);
  // No coordinate anywhere is anything but a number within the picture.
  for (const std::string& d : all_of(picture, " d=\"([^\"]*)\"")) {
    EXPECT_TRUE(std::regex_match(d, std::regex("[MLHVZhv0-9. -]*"))) << d;
  }
}

// Values at the ends of the extended range, and ranges too narrow for
// their magnitude, still land inside the picture, with ticks where there is
// room for them: multiples of 5e4931 from -LDBL_MAX to LDBL_MAX.
TEST(PlotSvg, ExtremeRangesStayInsideThePicture) {
  const long double least = std::numeric_limits<long double>::denorm_min();
  struct Case {
    std::vector<long double> values;
    std::vector<std::string> labels;  // empty: only some
  };
  const Case cases[] = {
      {{LDBL_MAX, -LDBL_MAX, 0}, {"-1e4932", "-5e4931", "0", "5e4931", "1e4932"}},
      {{-LDBL_MAX, -LDBL_MAX}, {}},
      {{least, least}, {}},
      {{0, 1e-4940L, least}, {}},
      {{1e18L, 1e18L + 1, 1e18L + 2}, {}},
  };
  for (const Case& c : cases) {
    Plot plot({"E0"}, {}, "");
    for (long double value : c.values) plot.add_row(std::nullopt, {value}, {});
    const std::string picture = plot.svg();
    SCOPED_TRACE(picture.substr(0, 2000));
    const auto size = all_of(picture, "<svg [^>]*height=\"([0-9]+)\"");
    ASSERT_EQ(size.size(), 1u);
    auto points = strokes(picture, "line");
    for (const auto& dot : strokes(picture, "dots")) points.push_back(dot);
    ASSERT_FALSE(points.empty());
    for (const auto& stroke : points) {
      for (const auto& [x, y] : stroke) {
        EXPECT_TRUE(x >= 0 && x <= 960) << x;
        EXPECT_TRUE(y >= 0 && y <= std::stod(size[0])) << y;
      }
    }
    const auto labels = all_of(picture, "text-anchor=\"end\">([^<]*)<");
    if (!c.labels.empty()) {
      EXPECT_EQ(labels, c.labels);
    }
  }
}

TEST(PlotSvg, RowsThatDifferAreMarkedOverTheOutputsOnly) {
  Plot plot({"E0", "E1"}, {"A", "B"}, "");
  for (int row = 0; row < 20; ++row) {
    plot.add_row(std::nullopt, {1.0L * row, 2.0L}, {3.0L, 1.0L * row}, row == 7 || row == 8);
  }
  const std::string picture = plot.svg();
  const auto panels = all_of(picture, "<g class=\"panel\">\n([^]*?)</g>");
  ASSERT_EQ(panels.size(), 4u);
  for (std::size_t panel = 0; panel < 4; ++panel) {
    const auto bands = all_of(panels[panel], "<path class=\"differs\"[^>]* d=\"([^\"]*)\"");
    EXPECT_EQ(bands.size(), panel < 2 ? 0u : 1u) << "panel " << panel;
    // Rows 8 and 9 (numbered from 1) are next to each other: one band.
    if (!bands.empty()) {
      EXPECT_EQ(std::count(bands[0].begin(), bands[0].end(), 'M'), 1);
    }
  }
  EXPECT_NE(picture.find(">rows that differ: 2<"), std::string::npos);
}

TEST(PlotSvg, SameRowsGiveTheSameBytes) {
  const auto draw = [](long double last) {
    Plot plot({"E0"}, {"A"}, "t", "title");
    for (int row = 0; row < 5000; ++row) {
      plot.add_row(row * 0.001L, {std::sin(row * 0.01L)}, {row == 4999 ? last : 1.0L});
    }
    return plot.svg();
  };
  EXPECT_EQ(draw(1), draw(1));
  EXPECT_NE(draw(1), draw(2));
}

// A comparison's title names two paths, of any length: it is wrapped in
// lines that fit the picture (about 9.5 px a character of the bold 15 px
// font, from the panels' left edge to its right margin), broken after a
// space or a path's separator, and nothing of it is cut.
TEST(PlotSvg, LongTitleWrapsAndKeepsItsText) {
  const std::string library = "/home/someone/projects/blocks/build/win32-clang/dist/percentof.dll";
  const std::string record =
      "/home/someone/Documents/measurements/2024/line-3/recorded-results-of-the-night.csv";
  const std::string title =
      "the results of " + library + ", those that differ from " + record + " marked";
  Plot plot({"E0"}, {"A"}, "", title);
  add(plot, 1, 2, true);
  const std::string picture = plot.svg();
  const auto lines =
      all_of(picture, "<text [^>]*font-size=\"15\" font-weight=\"bold\">([^<]*)</text>");
  ASSERT_GE(lines.size(), 2u) << picture;
  const auto lefts = all_of(picture, "<text x=\"([0-9.]+)\" y=\"[0-9.]+\" font-size=\"15\"");
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_LE(std::stod(lefts.at(i)) + 9.5 * static_cast<double>(lines[i].size()), 960 - 16)
        << lines[i];
    const char last = joined.empty() ? ' ' : joined.back();
    joined += (last == '/' || last == ' ' ? "" : " ") + lines[i];
  }
  EXPECT_EQ(joined, title);
  // Each line below the one before it.
  const auto ys = all_of(picture, "<text x=\"[0-9.]+\" y=\"([0-9.]+)\" font-size=\"15\"");
  for (std::size_t i = 1; i < ys.size(); ++i) EXPECT_GT(std::stod(ys[i]), std::stod(ys[i - 1]));
  EXPECT_NE(picture.find("<title>" + title + "</title>"), std::string::npos);
}

// A title without a place to break is broken where a line is full, and
// one beyond 1000 characters ends in an ellipsis.
TEST(PlotSvg, TitleWithoutBreaksIsCutOnlyBeyondItsLimit) {
  Plot plot({"E0"}, {"A"}, "", std::string(1200, 'x'));
  add(plot, 1, 2);
  const auto lines =
      all_of(plot.svg(), "<text [^>]*font-size=\"15\" font-weight=\"bold\">([^<]*)</text>");
  ASSERT_GE(lines.size(), 10u);
  std::string joined;
  for (const std::string& line : lines) joined += line;
  EXPECT_EQ(joined, std::string(1000, 'x') + "\xE2\x80\xA6");
}

// Pin names come from a library: any bytes.
TEST(PlotSvg, NamesAreEscaped) {
  Plot plot({"a<b&\"c'\x01"}, {"\xff"}, "x>y", "t</title><script>");
  plot.add_row(1, {1}, {1});
  const std::string picture = plot.svg();
  EXPECT_NE(picture.find("a&lt;b&amp;&quot;c&apos;\\x01"), std::string::npos);
  EXPECT_NE(picture.find("\xEF\xBF\xBD"), std::string::npos);
  EXPECT_NE(picture.find("x&gt;y"), std::string::npos);
  EXPECT_EQ(picture.find("<script"), std::string::npos);
  EXPECT_EQ(picture.find('\x01'), std::string::npos);
  EXPECT_EQ(picture.find('\xff'), std::string::npos);
}

TEST(SvgText, MakesAnyBytesValidXmlText) {
  struct Case {
    const char* bytes;
    const char* text;
  };
  const Case cases[] = {
      {"E0", "E0"},
      {"<&>\"'", "&lt;&amp;&gt;&quot;&apos;"},
      {"a\tb\n\x1f\x7f", "a\\x09b\\x0A\\x1F\\x7F"},
      {"\xC2\x85", "\\u0085"},  // a C1 control
      {"\xC2\xB5 \xE2\x82\xAC \xF0\x9F\x98\x80", "\xC2\xB5 \xE2\x82\xAC \xF0\x9F\x98\x80"},  // kept
      {"\xEF\xBF\xBE", "\xEF\xBF\xBD"},  // U+FFFE, refused by XML
      // The Unicode standard's example of U+FFFD for maximal subparts
      // (chapter 3, "U+FFFD Substitution of Maximal Subparts").
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
       "b\xEF\xBF\xBD"
       "c\xEF\xBF\xBD\xEF\xBF\xBD"
       "d"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                                  // an overlong '/'
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                  // a surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // beyond U+10FFFF
      {"\xE2\x82", "\xEF\xBF\xBD"},                                              // cut short
  };
  for (const Case& c : cases) EXPECT_EQ(cli::svg_text(c.bytes), c.text) << c.bytes;
  EXPECT_EQ(cli::svg_text(std::string("a\0b", 3)), "a\\x00b");
}

}  // namespace
