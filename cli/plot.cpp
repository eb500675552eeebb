/*
 * Turns rows of numbers into an SVG picture with one panel per pin, keeping a limited number of
 * buckets instead of the rows. Plot::add_row puts a row into the last bucket, where one cell per
 * pin keeps the least and greatest finite value and counts what has no place on a line; when the
 * buckets run out, neighbours are merged and each stands for twice as many rows. Plot::svg only
 * reads that state: it fits the axes, then lays out legend and panels from top to bottom. PlotFile
 * opens its file on construction and takes one write, which closes it.
 */
#include "plot.h"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <utility>

#include "native_path.h"

namespace cli {
namespace {

// Only finite values join the line and shape the y axis; the other kinds are counted and drawn as
// bands or strips. A value that is absent has no Kind: it is an empty optional.
enum class Kind { finite, nan, positive_infinity, negative_infinity };

// An encoding the x87 does not support (an unnormal, a pseudo-NaN)
// compares unordered, as a NaN does, and is marked as one.
Kind classify(long double value) {
  // This test has to come first: a NaN fails both comparisons below and would come out as finite.
  if (!(value == value)) return Kind::nan;
  if (value > LDBL_MAX) return Kind::positive_infinity;
  if (value < -LDBL_MAX) return Kind::negative_infinity;
  return Kind::finite;
}

bool finite(long double value) { return classify(value) == Kind::finite; }

// `into` must hold the earlier rows: the strict comparisons keep its value on a tie, so min_row
// stays the first row with that value. With a least value of 2 at row 5 and again at row 9, row 5
// remains.
void merge_cell(Plot::Cell& into, const Plot::Cell& later) {
  if (later.finite > 0) {
    if (into.finite == 0 || later.min < into.min) {
      into.min = later.min;
      into.min_x = later.min_x;
      into.min_row = later.min_row;
    }
    if (into.finite == 0 || later.max > into.max) {
      into.max = later.max;
      into.max_x = later.max_x;
      into.max_row = later.max_row;
    }
  }
  // Added after the comparisons, which need the old count to tell whether `into` had a least and
  // greatest value at all.
  into.finite += later.finite;
  into.nan += later.nan;
  into.positive_infinity += later.positive_infinity;
  into.negative_infinity += later.negative_infinity;
  into.missing += later.missing;
}

// ---- Text ----

void append_code_point(std::string& out, std::uint32_t code) {
  // UTF-8 in one to four bytes by the size of the code. The range is not checked here, so the
  // caller must pass a code point no greater than 0x10FFFF.
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    // U+2026, the ellipsis, becomes E2 80 A6: the top 4 bits, then twice 6 bits.
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

constexpr std::uint32_t kReplacement = 0xFFFD;
// The greatest size_t, a limit that no text in memory reaches, so nothing is cut.
constexpr std::size_t kUnlimited = static_cast<std::size_t>(-1);

// One character as it is shown, escaped for XML; returns how many
// characters are shown.
std::size_t append_shown(std::string& out, std::uint32_t code) {
  static const char hex[] = "0123456789ABCDEF";
  // An entity counts as one character because the reader of the picture sees one; the limit in
  // escape() is about what is seen, not about bytes.
  switch (code) {
    case '&':
      out += "&amp;";
      return 1;
    case '<':
      out += "&lt;";
      return 1;
    case '>':
      out += "&gt;";
      return 1;
    case '"':
      out += "&quot;";
      return 1;
    case '\'':
      out += "&apos;";
      return 1;
    default:
      break;
  }
  // XML 1.0 refuses most control characters, so they are spelled out: a line feed shows as the
  // four characters \x0A.
  if (code < 0x20 || code == 0x7F) {
    out += "\\x";
    out += hex[code >> 4];
    out += hex[code & 0xF];
    return 4;
  }
  if (code >= 0x80 && code <= 0x9F) {
    out += "\\u00";
    out += hex[code >> 4];
    out += hex[code & 0xF];
    return 6;
  }
  // The two noncharacters that XML refuses anywhere in a document.
  append_code_point(out, code == 0xFFFE || code == 0xFFFF ? kReplacement : code);
  return 1;
}

// The characters of `bytes` decoded as UTF-8, an invalid sequence replaced
// by U+FFFD as far as it goes (its longest start that could still have been
// valid): the Unicode standard's recommended practice, which browsers use.
// At most `limit` characters are shown; the rest is cut to an ellipsis.
std::string escape(const std::string& bytes, std::size_t limit) {
  std::string out;
  std::size_t shown = 0;
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Tested only while bytes are left, so a text of exactly `limit` plain characters gets no
    // ellipsis.
    if (shown >= limit) {
      append_code_point(out, 0x2026);
      break;
    }
    // The lead byte is consumed at once, so each turn moves on and the loop ends on malformed
    // input too.
    const auto lead = static_cast<unsigned char>(bytes[i++]);
    std::uint32_t code = lead;
    int continuation = 0;
    // The range allowed for the next continuation byte. Some lead bytes narrow it for the first
    // one; after that it goes back to 80 to BF.
    unsigned char lower = 0x80, upper = 0xBF;
    // C0 and C1 are left out because they could only begin an overlong form.
    if (lead >= 0xC2 && lead <= 0xDF) {
      continuation = 1;
      code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      continuation = 2;
      code = lead & 0x0F;
      if (lead == 0xE0) lower = 0xA0;  // no overlong form
      if (lead == 0xED) upper = 0x9F;  // no surrogate
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      continuation = 3;
      code = lead & 0x07;
      if (lead == 0xF0) lower = 0x90;
      if (lead == 0xF4) upper = 0x8F;  // nothing beyond U+10FFFF
    } else if (lead >= 0x80) {
      // A continuation byte without a lead, C0, C1, or F5 and above: each such byte is replaced on
      // its own.
      shown += append_shown(out, kReplacement);
      continue;
    }
    bool complete = true;
    for (int k = 0; k < continuation; ++k) {
      // The 0 is only a placeholder at the end of the text; the test of i below is what ends the
      // sequence there.
      const auto next = i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0;
      if (i >= bytes.size() || next < lower || next > upper) {
        complete = false;  // the byte that broke the sequence starts the next
        break;
      }
      // Each continuation byte adds 6 bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC, the euro
      // sign.
      code = (code << 6) | (next & 0x3F);
      ++i;
      lower = 0x80;
      upper = 0xBF;
    }
    // A broken sequence gives one replacement for the bytes taken so far: E2 82 41 shows U+FFFD
    // and then A.
    shown += append_shown(out, complete ? code : kReplacement);
  }
  return out;
}

// How many characters escaped text shows, for laying it out.
std::size_t shown_length(const std::string& escaped) {
  // Counts an entity as one and skips UTF-8 continuation bytes, so "a&lt;b" has length 3. The text
  // must come from escape() or hold no bare ampersand: without a closing semicolon, find returns
  // npos and the ++i would start again at 0.
  std::size_t length = 0;
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    const auto byte = static_cast<unsigned char>(escaped[i]);
    if (byte == '&') {
      i = escaped.find(';', i);
    } else if ((byte & 0xC0) == 0x80) {
      continue;
    }
    ++length;
  }
  return length;
}

// ---- Numbers ----

// A pixel coordinate to a tenth, spelled without the C library (whose
// locale could make the point a comma).
std::string px(double value) {
  // 12.34 becomes 123 tenths and "12.3"; 5.0 becomes "5", since a zero tenth is dropped. -0.04
  // rounds to 0 tenths before the sign is looked at, so it gives "0" and not "-0".
  const long long tenths = std::llround(value * 10);
  // Negated as unsigned, because the least long long has no positive counterpart.
  const unsigned long long magnitude =
      tenths < 0 ? 0ull - static_cast<unsigned long long>(tenths) : tenths;
  std::string text = tenths < 0 ? "-" : "";
  text += std::to_string(magnitude / 10);
  if (magnitude % 10 != 0) {
    text += '.';
    text += static_cast<char>('0' + magnitude % 10);
  }
  return text;
}

// n times ten to the power `exponent`, in decimal: plain for moderate
// magnitudes, else as 2.5e4900. Exact, since a tick is such a number.
std::string decimal(long long n, int exponent) {
  // Zero is answered first because the loop below would never end for it.
  if (n == 0) return "0";
  std::string text = n < 0 ? "-" : "";
  unsigned long long m = n < 0 ? 0ull - static_cast<unsigned long long>(n) : n;
  // Moves trailing zeros into the exponent, so that equal values are spelled alike: 2500 with
  // exponent -3 becomes 25 with exponent -1, printed as "2.5".
  while (m % 10 == 0) {
    m /= 10;
    ++exponent;
  }
  const std::string digits = std::to_string(m);
  const int length = static_cast<int>(digits.size());
  const int magnitude = exponent + length;  // |value| < 10^magnitude
  // Whole numbers are plain up to ten digits: 5000000000 is written out, ten times 10^9 becomes
  // 1e10.
  if (exponent >= 0 && magnitude <= 10) return text + digits + std::string(exponent, '0');
  // 5 times 10^-4 has magnitude -3 and gives 0.0005; 5 times 10^-5 has magnitude -4 and falls
  // through to 5e-5.
  if (exponent < 0 && magnitude >= -3) {
    if (magnitude > 0) return text + digits.substr(0, magnitude) + "." + digits.substr(magnitude);
    return text + "0." + std::string(-magnitude, '0') + digits;
  }
  text += digits.substr(0, 1);
  if (length > 1) text += "." + digits.substr(1);
  // One digit stands before the point, so the exponent is one less than the magnitude: 25 times
  // 10^4899 has magnitude 4901 and ends in e4900.
  return text + "e" + std::to_string(magnitude - 1);
}

// The label is made from whole numbers and not from `value`, so rounding in `value` never shows in
// it.
struct Tick {
  long double value;
  std::string label;
};

// An axis may have no ticks, when none fit its range; it still places values.
struct Axis {
  long double lo, hi;
  std::vector<Tick> ticks;

  // Where `value` lies from `at_lo` to `at_hi`. Halves, so that a range
  // from -LDBL_MAX to LDBL_MAX does not overflow.
  double place(long double value, double at_lo, double at_hi) const {
    // `at_lo` may be the greater one, which is how the y axis turns upwards: 5 on an axis from 0
    // to 10, placed from 100 to 20, lies at 60. A span whose half is zero puts its values in the
    // middle.
    const long double half_span = hi / 2 - lo / 2;
    const double fraction =
        half_span > 0 ? static_cast<double>((value / 2 - lo / 2) / half_span) : 0.5;
    return at_lo + (at_hi - at_lo) * fraction;
  }
};

// Adding a pad near LDBL_MAX can give an infinity; this brings the end of the range back to a
// finite number.
long double clamp_finite(long double value) { return std::clamp(value, -LDBL_MAX, LDBL_MAX); }

// An axis over the finite range [lo, hi] with at most about `target` ticks
// at 1, 2 or 5 times a power of ten (whole numbers only, if `whole`);
// `extend`: widened to the ticks around it.
Axis nice_axis(long double lo, long double hi, int target, bool extend, bool whole = false) {
  const long double magnitude = std::max(std::fabs(lo), std::fabs(hi));
  // A single value of 50 gets the range 45 to 55; 0, which has no magnitude to take a tenth of,
  // gets -1 to 1.
  if (hi == lo) {  // one value: shown in the middle
    const long double pad = lo == 0 ? 1 : magnitude / 10;
    lo = clamp_finite(lo - pad);
    hi = clamp_finite(hi + pad);
  } else if (hi / 2 - lo / 2 < magnitude * 0.5e-12L) {
    // Too narrow for its magnitude: ticks need no more than 13 digits.
    const long double middle = lo / 2 + hi / 2, pad = magnitude * 0.5e-12L;
    // Around 1000, a range narrower than 1e-9 is widened to that width about its middle.
    lo = clamp_finite(middle - pad);
    hi = clamp_finite(middle + pad);
  }
  Axis axis{lo, hi, {}};
  // The step that would cut the range into `target` parts, from halves again to avoid overflow.
  // For 0 to 7 and a target of 5 it is 3.5 / 2.5 = 1.4, which the lines below raise to 2.
  const long double rough = (hi / 2 - lo / 2) / (target / 2.0L);
  if (!(rough > 0)) return axis;  // a range of the least denormal: no room for ticks
  int exponent = static_cast<int>(std::floor(std::log10(rough)));
  long double unit = std::pow(10.0L, exponent);
  const long double scaled = rough / unit;
  // Raised to the next of 1, 2, 5 or 10, never lowered, so the ticks do not become denser than
  // asked.
  int mantissa = scaled <= 1 ? 1 : scaled <= 2 ? 2 : scaled <= 5 ? 5 : 10;
  // 10 is 1 at the next power of ten. For whole numbers a step below 1 becomes 1: a rough step of
  // 0.03 has exponent -2, which is lifted to 0.
  if (mantissa == 10 || (whole && exponent < 0)) {
    mantissa = 1;
    exponent = std::max(exponent + 1, whole ? 0 : exponent + 1);
    unit = std::pow(10.0L, exponent);
  }
  const long double step = mantissa * unit;
  if (!(step > 0) || !finite(step)) return axis;  // beyond the range of steps: no ticks
  // A quotient within rounding of a whole number is that number: 0.9 / 0.05
  // is 18, not 17.99...
  const auto steps = [step](long double value) {
    const long double quotient = value / step, whole_quotient = std::round(quotient);
    return std::fabs(quotient - whole_quotient) <= 1e-9L * std::max(1.0L, std::fabs(quotient))
               ? whole_quotient
               : quotient;
  };
  // Tick numbers in units of the step, not values: the first and last that lie inside the range.
  // For 0 to 7 with step 2 they are 0 and 3.
  long double first = std::ceil(steps(lo)), last = std::floor(steps(hi));
  if (extend) {
    // Outwards to the ticks around the range: for 0 to 7 with step 2 the axis becomes 0 to 8. If
    // an end would overflow, the range stays as it is.
    const long double below = std::floor(steps(lo)), above = std::ceil(steps(hi));
    if (finite(below * step) && finite(above * step)) {
      first = below;
      last = above;
      axis.lo = below * step;
      axis.hi = above * step;
    }
  }
  // Written as a negation so that a NaN difference also returns without ticks. The bound of 1e15
  // keeps ++index exact and the product with the mantissa within long long.
  if (!(last - first <= 4 * target) || std::fabs(first) > 1e15L || std::fabs(last) > 1e15L) {
    return axis;
  }
  for (long double index = first; index <= last; ++index) {
    // The label comes from the tick's number: index 3 with mantissa 2 and exponent -1 is
    // decimal(6, -1), "0.6".
    axis.ticks.push_back(
        {index * step, decimal(static_cast<long long>(index) * mantissa, exponent)});
  }
  return axis;
}

// ---- Drawing ----

constexpr double kWidth = 960;
constexpr double kRightMargin = 16;
// No font is measured here: the left margin, the wrapping of the legend and the room for tick
// labels rest on this estimate, so it must follow the font size.
constexpr double kCharWidth = 7.5;  // of the 12 px font, about
constexpr double kLine = 18;        // a line of text
constexpr double kStrip = 8;        // the infinity marks above and below a panel
constexpr double kPanelHeight = 120;
constexpr std::size_t kLongestName = 60;  // characters shown of a pin name
constexpr const char* kColours[] = {"#1f77b4", "#ff7f0e", "#2ca02c", "#9467bd",
                                    "#8c564b", "#e377c2", "#17becf", "#393b79"};
constexpr const char* kNanFill = "#7f7f7f";
constexpr const char* kMissingFill = "#e6b800";
constexpr const char* kDiffersFill = "#d62728";
constexpr const char* kInfinityFill = "#000000";

// The colours repeat from the ninth pin on. The fills of the bands are not among them, so a band
// does not pass for a line.
const char* colour(std::size_t series) { return kColours[series % std::size(kColours)]; }

std::string count_text(std::uint64_t count, const char* what) {
  return std::to_string(count) + " " + what;
}

std::string rows_text(std::uint64_t count) {
  return count_text(count, count == 1 ? "row" : "rows");
}

// In SVG coordinates, where y grows downwards: top is the smaller number.
struct Box {
  double left, top, right, bottom;
};

// Rectangles [x0, x1] from top to bottom as one path, overlapping ones
// merged; at least `least` wide, so that one row among many shows.
class Bands {
 public:
  // `left` and `right` are the edges that a widened band may not cross.
  Bands(double least, double left, double right) : least_(least), left_(left), right_(right) {}
  void add(double x0, double x1) {
    // With a least width of 2, a band from 100 to 100.5 becomes 99.25 to 101.25. At an edge it is
    // cut there and may stay narrower.
    if (x1 - x0 < least_) {
      const double middle = (x0 + x1) / 2;
      x0 = std::max(left_, middle - least_ / 2);
      x1 = std::min(right_, middle + least_ / 2);
    }
    // Only the last run is compared, so add() relies on neighbours coming one after the other, in
    // either direction of x. Equality counts as overlap, so stretches that meet at a half way
    // point become one rectangle.
    if (!runs_.empty() && x0 <= runs_.back().second && x1 >= runs_.back().first) {
      runs_.back().first = std::min(runs_.back().first, x0);
      runs_.back().second = std::max(runs_.back().second, x1);
    } else {
      runs_.emplace_back(x0, x1);
    }
  }
  std::string path(const char* name, const char* fill, const char* opacity, double top,
                   double bottom) const {
    // No bands, no element: the caller can append the result without a test.
    if (runs_.empty()) return "";
    std::string d;
    for (const auto& [x0, x1] : runs_) {
      d += "M" + px(x0) + " " + px(top) + "H" + px(x1) + "V" + px(bottom) + "H" + px(x0) + "Z";
    }
    return "<path class=\"" + std::string(name) + "\" fill=\"" + fill + "\" fill-opacity=\"" +
           opacity + "\" d=\"" + d + "\"/>\n";
  }

 private:
  double least_, left_, right_;
  std::vector<std::pair<double, double>> runs_;
};

// `escaped` goes in as it is, so it may hold tspan markup and the caller must have escaped the
// names in it. `attributes`, if given, starts with its own space.
std::string text_element(double x, double y, const std::string& escaped,
                         const std::string& attributes = "") {
  return "<text x=\"" + px(x) + "\" y=\"" + px(y) + "\"" + attributes + ">" + escaped + "</text>\n";
}

}  // namespace

std::string svg_text(const std::string& bytes) { return escape(bytes, kUnlimited); }

// errno is cleared so that the reason failed() gives belongs to this open. Binary keeps the
// document's line ends as LF on Windows too.
PlotFile::PlotFile(const std::string& path) : path_(path) {
  errno = 0;
  file_.open(host::native_path(path), std::ios::binary);
  if (!file_) failed();
}

void PlotFile::write(const Plot& plot) {
  // Built whole before anything is written, so an exception in svg() leaves no half document.
  const std::string document = plot.svg();
  errno = 0;
  file_.write(document.data(), static_cast<std::streamsize>(document.size()));
  // Closing flushes the last bytes, and a full disk may show only then; the stream is therefore
  // tested after it.
  file_.close();
  if (!file_) failed();
}

void PlotFile::failed() const {
  // Copied before the message is built, since that may change errno.
  const int error = errno;
  throw std::runtime_error("cannot write the plot " + path_ + ": " +
                           (error != 0 ? std::strerror(error) : "a write failed"));
}

Plot::Plot(std::vector<std::string> inputs, std::vector<std::string> outputs, std::string x_name,
           std::string title)
    : names_(std::move(inputs)),
      input_count_(names_.size()),
      x_name_(std::move(x_name)),
      title_(std::move(title)) {
  // Inputs come first, then outputs: pin s is an output from input_count_ on, which was taken
  // before this line. The cells of a bucket are in the same order.
  names_.insert(names_.end(), outputs.begin(), outputs.end());
  // Many pins get fewer buckets, halved until their cells fit in kBucketBytes. At 128 or fewer the
  // halving stops, whatever the cells take.
  while (max_buckets_ > 128 && max_buckets_ * names_.size() * sizeof(Cell) > kBucketBytes) {
    max_buckets_ /= 2;
  }
}

// Uses rows_ as the number of the current row, so add_row must count the row only afterwards. The
// values 3, NaN, 1 leave finite 2, nan 1, min 1 and max 3.
void Plot::add_value(Cell& cell, std::optional<long double> value, long double x) {
  if (!value) {
    ++cell.missing;
    return;
  }
  switch (classify(*value)) {
    case Kind::nan:
      ++cell.nan;
      return;
    case Kind::positive_infinity:
      ++cell.positive_infinity;
      return;
    case Kind::negative_infinity:
      ++cell.negative_infinity;
      return;
    case Kind::finite:
      break;
  }
  // finite is 0 until the first number, when min and max mean nothing yet. On a tie the first row
  // stays, as in merge_cell.
  if (cell.finite == 0 || *value < cell.min) {
    cell.min = *value;
    cell.min_x = x;
    cell.min_row = rows_;
  }
  if (cell.finite == 0 || *value > cell.max) {
    cell.max = *value;
    cell.max_x = x;
    cell.max_row = rows_;
  }
  ++cell.finite;
}

void Plot::add_row(std::optional<long double> x,
                   const std::vector<std::optional<long double>>& inputs,
                   const std::vector<std::optional<long double>>& outputs, bool differs) {
  // Checked before anything changes, so a refused row leaves the plot as it was.
  if (inputs.size() != input_count_ || outputs.size() != names_.size() - input_count_) {
    throw std::invalid_argument("a row of " + std::to_string(inputs.size()) + " input(s) and " +
                                std::to_string(outputs.size()) + " output(s) for a plot of " +
                                std::to_string(input_count_) + " and " +
                                std::to_string(names_.size() - input_count_));
  }
  // Without an x column, rows are placed by their number, counted from 1.
  long double place = static_cast<long double>(rows_ + 1);
  if (!x_name_.empty()) {
    if (!x || !finite(*x)) {
      // Such a row is not in rows_ either, and nothing else of it is kept; svg() tells how many
      // there were.
      ++rows_without_x_;
      return;
    }
    place = *x;
  }
  // After a merge the last bucket is full at the new width, so a new one is still right. With room
  // for 4 buckets of one row, the fifth row merges them into 2 of two rows and opens a third.
  if (buckets_.empty() || buckets_.back().rows == rows_per_bucket_) {
    // Merged in pairs, full buckets make full buckets twice as wide.
    if (buckets_.size() == max_buckets_) merge_pairs();
    // Both ends of the x range start at this row's place, so the min and max below need no case
    // for an empty bucket.
    buckets_.push_back({rows_, 0, 0, place, place});
    cells_.resize(cells_.size() + names_.size());
  }
  Bucket& bucket = buckets_.back();
  bucket.x_min = std::min(bucket.x_min, place);
  bucket.x_max = std::max(bucket.x_max, place);
  ++bucket.rows;
  if (differs) ++bucket.differs;
  // Taken after the resize, which may move the cells. Pin s of bucket b is at b * names_.size() +
  // s.
  Cell* cells = cells_.data() + (buckets_.size() - 1) * names_.size();  // none for no pins
  for (std::size_t i = 0; i < inputs.size(); ++i) add_value(cells[i], inputs[i], place);
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    add_value(cells[input_count_ + i], outputs[i], place);
  }
  // Counted last: add_value has used the old number for this row.
  ++rows_;
}

// Called when all max_buckets_ buckets are full, which is an even number.
void Plot::merge_pairs() {
  // Works in place: bucket i is written after 2i and 2i + 1 were read, and no later pair reads it
  // again. Of 8 buckets, 6 and 7 end in 3.
  const std::size_t series = names_.size(), half = buckets_.size() / 2;
  for (std::size_t i = 0; i < half; ++i) {
    Bucket merged = buckets_[2 * i];
    const Bucket& later = buckets_[2 * i + 1];
    merged.rows += later.rows;
    merged.differs += later.differs;
    merged.x_min = std::min(merged.x_min, later.x_min);
    merged.x_max = std::max(merged.x_max, later.x_max);
    buckets_[i] = merged;
    for (std::size_t s = 0; s < series; ++s) {
      // A copy, because for the first pair the source and the target are the same cell.
      Cell cell = cells_[2 * i * series + s];
      merge_cell(cell, cells_[(2 * i + 1) * series + s]);
      cells_[i * series + s] = cell;
    }
  }
  buckets_.resize(half);
  cells_.resize(half * series);
  // Goes with the halving above: add_row compares the last bucket's row count with it to see
  // whether the bucket is full.
  rows_per_bucket_ *= 2;
}

std::string Plot::svg() const {
  const std::size_t series = names_.size();
  std::vector<std::string> shown_names;
  for (const std::string& name : names_) shown_names.push_back(escape(name, kLongestName));

  // The y axis of each panel, over its finite values.
  std::vector<Axis> y_axes;
  std::size_t longest_label = 0;
  for (std::size_t s = 0; s < series; ++s) {
    // Tells the first cell with numbers from the rest, so that the starting 0 does not stretch the
    // range of values from 5 to 7.
    bool any = false;
    long double lo = 0, hi = 0;
    for (std::size_t b = 0; b < buckets_.size(); ++b) {
      const Cell& c = cell(b, s);
      if (c.finite == 0) continue;
      lo = any ? std::min(lo, c.min) : c.min;
      hi = any ? std::max(hi, c.max) : c.max;
      any = true;
    }
    // A pin without finite values gets an axis from 0 to 1 without ticks, only to have a panel.
    y_axes.push_back(any ? nice_axis(lo, hi, 5, true) : Axis{0, 1, {}});
    for (const Tick& tick : y_axes.back().ticks) {
      longest_label = std::max(longest_label, tick.label.size());
    }
  }
  // One left edge for all panels, wide enough for the longest y label, so that equal x lie under
  // each other. Ten characters need 16 + 75 = 91 pixels.
  const double left = std::max(56.0, 16 + kCharWidth * static_cast<double>(longest_label));
  const double right = kWidth - kRightMargin, plot_width = right - left;

  // The x axis, over the rows placed, its ticks as many as their labels leave room for.
  Axis x_axis{0, 1, {}};
  if (!buckets_.empty()) {
    long double lo = buckets_.front().x_min, hi = buckets_.front().x_max;
    // Every bucket is looked at, since an x column need not grow from row to row.
    for (const Bucket& bucket : buckets_) {
      lo = std::min(lo, bucket.x_min);
      hi = std::max(hi, bucket.x_max);
    }
    // Fewer ticks are tried until the labels, each with 16 pixels of space, fit side by side; the
    // axis for 2 is kept even if they do not. Row numbers get whole ticks only.
    for (int target = 10; target >= 2; --target) {
      x_axis = nice_axis(lo, hi, target, false, x_name_.empty());
      std::size_t widest = 0;
      for (const Tick& tick : x_axis.ticks) widest = std::max(widest, tick.label.size());
      const double room = static_cast<double>(x_axis.ticks.size()) *
                          (kCharWidth * static_cast<double>(widest) + 16);
      if (room <= plot_width) break;
    }
  }
  const auto x_at = [&](long double x) { return x_axis.place(x, left, right); };

  std::string body;
  // The running position from the top: each part adds its own height, and the last value becomes
  // the height of the picture.
  double y = 8;
  if (!title_.empty()) {
    body +=
        text_element(left, y + 14, escape(title_, 120), " font-size=\"15\" font-weight=\"bold\"");
    y += 24;
  }

  // The legend: the pins by kind, then the marks the picture holds.
  std::uint64_t nan = 0, positive = 0, negative = 0, missing = 0, differs = 0;
  for (std::size_t b = 0; b < buckets_.size(); ++b) {
    differs += buckets_[b].differs;
    for (std::size_t s = 0; s < series; ++s) {
      const Cell& c = cell(b, s);
      nan += c.nan;
      positive += c.positive_infinity;
      negative += c.negative_infinity;
      missing += c.missing;
    }
  }
  enum class Swatch { heading, line, band, above, below };
  struct Entry {
    Swatch swatch;
    const char* fill;
    std::string text;  // escaped
  };
  std::vector<Entry> legend;
  for (std::size_t s = 0; s < series; ++s) {
    // Each heading goes before the first pin of its kind. Without inputs, s is 0 and equals
    // input_count_, so only "outputs:" appears.
    if (s == 0 && input_count_ > 0) legend.push_back({Swatch::heading, "", "inputs:"});
    if (s == input_count_) legend.push_back({Swatch::heading, "", "outputs:"});
    legend.push_back({Swatch::line, colour(s), shown_names[s]});
  }
  if (nan > 0) legend.push_back({Swatch::band, kNanFill, "NaN: " + std::to_string(nan)});
  if (positive > 0) {
    legend.push_back({Swatch::above, kInfinityFill, "+inf (above): " + std::to_string(positive)});
  }
  if (negative > 0) {
    legend.push_back({Swatch::below, kInfinityFill, "-inf (below): " + std::to_string(negative)});
  }
  if (missing > 0) {
    legend.push_back({Swatch::band, kMissingFill, "no value: " + std::to_string(missing)});
  }
  if (differs > 0) {
    legend.push_back({Swatch::band, kDiffersFill, "rows that differ: " + std::to_string(differs)});
  }
  body += "<g class=\"legend\">\n";
  double x = left;
  y += kLine;
  for (const Entry& entry : legend) {
    const double swatch = entry.swatch == Swatch::heading ? 0 : 22;
    // "NaN: 3" has 6 characters and takes 22 + 45 + 14 = 81 pixels.
    const double width = swatch + kCharWidth * static_cast<double>(shown_length(entry.text)) + 14;
    // An entry wider than the whole line stays at the left edge; without the first test it would
    // leave an empty line above it.
    if (x > left && x + width > right) {
      x = left;
      y += kLine;
    }
    const std::string fill = entry.fill;
    switch (entry.swatch) {
      case Swatch::heading:
        break;
      case Swatch::line:
        body += "<path stroke=\"" + fill + "\" stroke-width=\"2.5\" d=\"M" + px(x) + " " +
                px(y - 4) + "h16\"/>\n";
        break;
      case Swatch::band:
        // The same opacity as the bands in the panels. The comparison is of pointers, which works
        // because the entry holds the constant itself.
        body += "<rect x=\"" + px(x + 2) + "\" y=\"" + px(y - 10) +
                "\" width=\"12\" height=\"12\" fill=\"" + fill + "\" fill-opacity=\"" +
                (entry.fill == kNanFill ? "0.35" : "0.3") + "\"/>\n";
        break;
      case Swatch::above:
      case Swatch::below:
        body += "<rect x=\"" + px(x + 6) + "\" y=\"" + px(y - 10) +
                "\" width=\"3\" height=\"12\" fill=\"" + fill + "\"/>\n";
        break;
    }
    body += text_element(x + swatch, y, entry.text,
                         entry.swatch == Swatch::heading ? " font-weight=\"bold\"" : "");
    x += width;
  }
  body += "</g>\n";

  // What a point stands for.
  std::string summary = rows_text(rows_);
  // Until the first merge each row is drawn itself and needs no such note.
  if (rows_per_bucket_ > 1) {
    summary += ", drawn through the least and greatest value of each " +
               std::to_string(rows_per_bucket_) + " rows";
  }
  if (rows_without_x_ > 0) {
    summary += "; " + rows_text(rows_without_x_) + " with no number in " +
               escape(x_name_, kLongestName) + " not drawn";
  }
  y += kLine;
  body += text_element(left, y, summary, " fill=\"#555\"");
  y += 6;

  // The stretch of the axis each bucket stands for: half way to its
  // neighbours, as far on its other side at either end, all of it for one.
  // Each half way point is computed once, so that neighbours meet exactly
  // (the x87 would round one copy and not the other).
  std::vector<double> halfway;  // between bucket b and b + 1
  for (std::size_t b = 0; b + 1 < buckets_.size(); ++b) {
    halfway.push_back((x_at(buckets_[b].x_max) + x_at(buckets_[b + 1].x_min)) / 2);
  }
  std::vector<std::pair<double, double>> stretches;
  for (std::size_t b = 0; b < buckets_.size(); ++b) {
    const double x0 = x_at(buckets_[b].x_min), x1 = x_at(buckets_[b].x_max);
    // With buckets at 100, 200 and 300 between edges at 100 and 300, the half way points are 150
    // and 250 and the stretches 100 to 150, 150 to 250 and 250 to 300. The min and max keep a
    // bucket's own range inside its stretch when x goes backwards.
    double lo = b > 0 ? std::min(x0, halfway[b - 1]) : left;
    double hi = b < halfway.size() ? std::max(x1, halfway[b]) : right;
    if (b == 0 && b < halfway.size()) lo = x0 - (hi - x1);
    if (b > 0 && b == halfway.size()) hi = x1 + (x0 - lo);
    // The outer stretches reach beyond the first and last point and are cut at the panel's edges.
    stretches.emplace_back(std::max(left, lo), std::min(right, hi));
  }
  constexpr double kLeastBand = 2;
  for (std::size_t s = 0; s < series; ++s) {
    const bool output = s >= input_count_, last = s + 1 == series;
    std::uint64_t s_nan = 0, s_positive = 0, s_negative = 0, s_missing = 0;
    for (std::size_t b = 0; b < buckets_.size(); ++b) {
      const Cell& c = cell(b, s);
      s_nan += c.nan;
      s_positive += c.positive_infinity;
      s_negative += c.negative_infinity;
      s_missing += c.missing;
    }
    body += "<g class=\"panel\">\n";
    std::string heading = std::string("<tspan font-weight=\"bold\" fill=\"") + colour(s) + "\">" +
                          (output ? "output " : "input ") + shown_names[s] + "</tspan>";
    std::string notes;
    // Counts of zero are left out; the rest read like "  3 NaN, 1 +inf".
    const auto note = [&](std::uint64_t count, const char* what) {
      if (count > 0) notes += (notes.empty() ? "  " : ", ") + count_text(count, what);
    };
    note(s_nan, "NaN");
    note(s_positive, "+inf");
    note(s_negative, "-inf");
    note(s_missing, "without a value");
    if (!notes.empty()) heading += "<tspan fill=\"#555\">" + notes + "</tspan>";
    y += kLine;
    body += text_element(left, y, heading);
    // The strip for +inf lies between the heading and the frame, so the area starts below it.
    const Box area{left, y + 4 + kStrip, right, y + 4 + kStrip + kPanelHeight};
    const Axis& y_axis = y_axes[s];
    // Bottom before top, so that greater values are drawn higher.
    const auto y_at = [&](long double value) { return y_axis.place(value, area.bottom, area.top); };

    // Bands behind everything: NaN, no value, rows that differ.
    Bands nan_bands(kLeastBand, left, right), missing_bands(kLeastBand, left, right),
        differs_bands(kLeastBand, left, right), above(kLeastBand, left, right),
        below(kLeastBand, left, right);
    for (std::size_t b = 0; b < buckets_.size(); ++b) {
      const Cell& c = cell(b, s);
      const auto [x0, x1] = stretches[b];
      if (c.nan > 0) nan_bands.add(x0, x1);
      if (c.missing > 0) missing_bands.add(x0, x1);
      if (c.positive_infinity > 0) above.add(x0, x1);
      if (c.negative_infinity > 0) below.add(x0, x1);
      // Rows that differ are marked in the output panels; in a plot without outputs the input
      // panels take the marks, which would otherwise show nowhere.
      if (buckets_[b].differs > 0 && (output || input_count_ == series)) {
        differs_bands.add(x0, x1);
      }
    }
    // SVG paints in document order, so the order of these appends decides what covers what: bands,
    // then grid and frame, then the line.
    body += differs_bands.path("differs", kDiffersFill, "0.3", area.top, area.bottom);
    body += nan_bands.path("nan", kNanFill, "0.35", area.top, area.bottom);
    body += missing_bands.path("missing", kMissingFill, "0.3", area.top, area.bottom);
    body += above.path("positive-infinity", kInfinityFill, "1", area.top - kStrip, area.top - 1);
    body +=
        below.path("negative-infinity", kInfinityFill, "1", area.bottom + 1, area.bottom + kStrip);

    // The grid, the ticks and their labels.
    std::string grid, labels;
    for (const Tick& tick : y_axis.ticks) {
      const double at = y_at(tick.value);
      grid += "M" + px(area.left) + " " + px(at) + "H" + px(area.right);
      grid += "M" + px(area.left - 4) + " " + px(at) + "h4";
      labels += text_element(area.left - 7, at + 4, tick.label, " text-anchor=\"end\"");
    }
    if (!buckets_.empty()) {
      for (const Tick& tick : x_axis.ticks) {
        const double at = x_at(tick.value);
        grid += "M" + px(at) + " " + px(area.top) + "V" + px(area.bottom);
        // The panels share one x axis, so its labels stand only under the last of them.
        if (last) {
          const double below_strip = area.bottom + kStrip;
          grid += "M" + px(at) + " " + px(below_strip) + "v4";
          // Kept inside the picture, whatever its length.
          const double half = kCharWidth * static_cast<double>(tick.label.size()) / 2 + 2;
          // A label of 10 characters has a half width of 39.5, so its middle stays between 39.5
          // and 920.5.
          labels += text_element(std::clamp(at, half, kWidth - half), below_strip + 16, tick.label,
                                 " text-anchor=\"middle\"");
        }
      }
    }
    if (!grid.empty()) body += "<path stroke=\"#ddd\" d=\"" + grid + "\"/>\n";
    body += "<rect x=\"" + px(area.left) + "\" y=\"" + px(area.top) + "\" width=\"" +
            px(area.right - area.left) + "\" height=\"" + px(area.bottom - area.top) +
            "\" fill=\"none\" stroke=\"#888\"/>\n";
    body += labels;

    // The line, through each bucket's least and greatest value in the order
    // of their rows, broken across a bucket that holds a value not drawn.
    // A point with no neighbour to join is a dot, larger than the line.
    std::string d, dots;
    // Kept in the tenths that px() prints, so that two points are equal exactly when they would be
    // written alike.
    std::vector<std::pair<long long, long long>> stroke;  // tenths of a pixel
    // Two or more points become a line, a single one a dot; with none it does nothing, so it may
    // be called twice in a row.
    const auto finish_stroke = [&] {
      std::string& into = stroke.size() == 1 ? dots : d;
      for (std::size_t i = 0; i < stroke.size(); ++i) {
        into +=
            (i == 0 ? "M" : "L") + px(stroke[i].first / 10.0) + " " + px(stroke[i].second / 10.0);
      }
      if (stroke.size() == 1) dots += "h0";  // drawn by the round cap
      stroke.clear();
    };
    const auto add_point = [&](long double px_x, long double value) {
      const std::pair<long long, long long> point{std::llround(x_at(px_x) * 10),
                                                  std::llround(y_at(value) * 10)};
      // A point on the same tenth of a pixel as the one before adds nothing to the picture and is
      // dropped.
      if (stroke.empty() || stroke.back() != point) stroke.push_back(point);
    };
    for (std::size_t b = 0; b < buckets_.size(); ++b) {
      const Cell& c = cell(b, s);
      // For 1, 2, NaN, 4 in buckets of one row, the strokes are 1 to 2 and then 4 alone, a dot.
      // Ending the stroke before and after such a bucket keeps its own finite values apart from
      // both neighbours.
      const bool whole = c.nan + c.positive_infinity + c.negative_infinity + c.missing == 0;
      if (!whole) finish_stroke();
      if (c.finite > 0) {
        // Equal rows mean one number or a constant bucket, since ties keep the first row; then one
        // point is enough.
        if (c.min_row <= c.max_row) {
          add_point(c.min_x, c.min);
          if (c.max_row != c.min_row) add_point(c.max_x, c.max);
        } else {
          add_point(c.max_x, c.max);
          add_point(c.min_x, c.min);
        }
      }
      if (!whole) finish_stroke();
    }
    // The last stroke has no gap after it to end it.
    finish_stroke();
    const auto stroked = [&](const char* name, const char* width, const std::string& path) {
      if (path.empty()) return;
      body += std::string("<path class=\"") + name + "\" fill=\"none\" stroke=\"" + colour(s) +
              "\" stroke-width=\"" + width +
              "\" stroke-linejoin=\"round\" stroke-linecap=\"round\" d=\"" + path + "\"/>\n";
    };
    stroked("line", "1.5", d);
    stroked("dots", "4", dots);
    // Nothing was drawn, so the panel says why.
    if (d.empty() && dots.empty()) {
      body += text_element((area.left + area.right) / 2, (area.top + area.bottom) / 2 + 4,
                           buckets_.empty() ? "no rows" : "no finite values",
                           " text-anchor=\"middle\" fill=\"#555\"");
    }
    body += "</g>\n";
    // The last panel leaves room for the x labels.
    y = area.bottom + kStrip + (last ? 20 : 2);
  }
  // The x axis title under the last panel.
  y += kLine;
  body +=
      text_element((left + right) / 2, y, x_name_.empty() ? "row" : escape(x_name_, kLongestName),
                   " text-anchor=\"middle\" font-weight=\"bold\"");
  y += 12;

  // The height is known only now, so the opening svg tag is put around the finished body; rounded
  // up to a whole pixel, it cuts nothing off.
  const std::string width = px(kWidth), height = px(std::ceil(y));
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
         width + "\" height=\"" + height + "\" viewBox=\"0 0 " + width + " " + height +
         "\" font-family=\"DejaVu Sans, Arial, Helvetica, sans-serif\" font-size=\"12\">\n"
         "<title>" +
         (title_.empty() ? std::string("run") : escape(title_, 120)) +
         "</title>\n"
         "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n" +
         body + "</svg>\n";
}

}  // namespace cli
