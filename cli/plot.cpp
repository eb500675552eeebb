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

// ---- The layout: every element of the picture, placed ----

constexpr double kWidth = 960;
constexpr double kRightMargin = 16;
constexpr double kCharWidth = 7.5;  // of the 12 px font, about
constexpr double kLine = 18;        // a line of text
constexpr double kStrip = 8;        // the infinity marks above and below a panel
constexpr double kPanelHeight = 120;
constexpr double kLeastBand = 2;             // so that one row among many shows
constexpr double kLeastDiffersBand = 4;      // and one that differs, at a glance
constexpr std::size_t kLongestName = 60;     // characters shown of a pin name
constexpr std::size_t kLongestTitle = 1000;  // characters shown, in as many lines as they take
constexpr double kTitleCharWidth = 9.5;      // of the 15 px bold font, about
constexpr double kTitleLine = 19;
constexpr const char* kColours[] = {"#1f77b4", "#ff7f0e", "#2ca02c", "#9467bd",
                                    "#8c564b", "#e377c2", "#17becf", "#393b79"};

// The colours repeat from the ninth pin on. The fills of the bands are not among them, so a band
// does not pass for a line.
const char* colour(std::size_t series) { return kColours[series % std::size(kColours)]; }

// A kind of mark: its class in the document and how it is filled, in its
// panel's bands and in the legend alike.
struct Mark {
  const char* name;
  const char* fill;
  const char* opacity;
};
constexpr Mark kDiffers{"differs", "#d62728", "0.55"};
constexpr Mark kNan{"nan", "#7f7f7f", "0.35"};
constexpr Mark kMissing{"missing", "#e6b800", "0.3"};
constexpr Mark kPositiveInfinity{"positive-infinity", "#000000", "1"};
constexpr Mark kNegativeInfinity{"negative-infinity", "#000000", "1"};

std::string count_text(std::uint64_t count, const char* what) {
  return std::to_string(count) + " " + what;
}

std::string rows_text(std::uint64_t count) {
  return count_text(count, count == 1 ? "row" : "rows");
}

// How many values of a series, or of all of them, are marked, not drawn.
struct MarkCounts {
  std::uint64_t nan = 0, positive_infinity = 0, negative_infinity = 0, missing = 0;

  void add(const Plot::Cell& cell) {
    nan += cell.nan;
    positive_infinity += cell.positive_infinity;
    negative_infinity += cell.negative_infinity;
    missing += cell.missing;
  }
};

MarkCounts series_marks(const Plot& plot, std::size_t series) {
  MarkCounts marks;
  for (std::size_t b = 0; b < plot.bucket_count(); ++b) marks.add(plot.cell(b, series));
  return marks;
}

// In SVG coordinates, where y grows downwards: top is the smaller number.
struct Box {
  double left, top, right, bottom;
};

// Text placed; `text` is escaped, `attributes` are the element's others.
struct Text {
  double x = 0, y = 0;
  std::string text;
  std::string attributes;
};

// Stretches [x0, x1] of a panel, overlapping ones merged; at least `least`
// wide, so that one row among many shows.
class Bands {
 public:
  Bands(double least, double left, double right) : least_(least), left_(left), right_(right) {}
  void add(double x0, double x1) {
    if (x1 - x0 < least_) {
      const double middle = (x0 + x1) / 2;
      x0 = std::max(left_, middle - least_ / 2);
      x1 = std::min(right_, middle + least_ / 2);
    }
    if (!runs_.empty() && x0 <= runs_.back().second && x1 >= runs_.back().first) {
      runs_.back().first = std::min(runs_.back().first, x0);
      runs_.back().second = std::max(runs_.back().second, x1);
    } else {
      runs_.emplace_back(x0, x1);
    }
  }
  const std::vector<std::pair<double, double>>& runs() const { return runs_; }

 private:
  double least_, left_, right_;
  std::vector<std::pair<double, double>> runs_;
};

// One kind of mark's bands in a panel, from `top` to `bottom`.
struct MarkBands {
  const Mark* mark;
  double top, bottom;
  Bands bands;
};

struct PlacedTick {
  double at;  // pixels along its axis
  std::string label;
};

using Point = std::pair<long long, long long>;  // tenths of a pixel
using Stroke = std::vector<Point>;              // a stroke of one point is a dot

struct Panel {
  const char* colour;
  Text heading;  // markup
  Box area;
  std::vector<MarkBands> bands;  // in the order drawn, behind the rest
  std::vector<PlacedTick> y_ticks;
  bool x_labels;                // the last panel's: the x ticks' labels beneath it
  std::vector<Stroke> strokes;  // none empty
  Text note;                    // shown when nothing is drawn
};

enum class Swatch { heading, line, band, above, below };

struct LegendEntry {
  Swatch swatch;
  const char* fill;
  const char* opacity;  // of a band
  std::string text;     // escaped
  double x = 0, y = 0;
};

double swatch_width(Swatch swatch) { return swatch == Swatch::heading ? 0 : 22; }

struct Layout {
  double height = 0;
  std::vector<Text> title;  // its lines
  std::string full_title;   // escaped, for the document's title
  std::vector<LegendEntry> legend;
  Text summary;
  std::vector<PlacedTick> x_ticks;  // marked across every panel
  std::vector<Panel> panels;
  Text x_title;
};

// The y axis of a series' panel, over its finite values.
Axis y_axis_of(const Plot& plot, std::size_t series) {
  bool any = false;
  long double lo = 0, hi = 0;
  for (std::size_t b = 0; b < plot.bucket_count(); ++b) {
    const Plot::Cell& c = plot.cell(b, series);
    if (c.finite == 0) continue;
    lo = any ? std::min(lo, c.min) : c.min;
    hi = any ? std::max(hi, c.max) : c.max;
    any = true;
  }
  return any ? nice_axis(lo, hi, 5, true) : Axis{0, 1, {}};
}

// The panels' left edge: room for the longest label of any y axis.
double panels_left(const std::vector<Axis>& y_axes) {
  std::size_t longest_label = 0;
  for (const Axis& axis : y_axes) {
    for (const Tick& tick : axis.ticks) longest_label = std::max(longest_label, tick.label.size());
  }
  return std::max(56.0, 16 + kCharWidth * static_cast<double>(longest_label));
}

// The x axis, over the rows placed, its ticks as many as their labels leave room for.
Axis x_axis_of(const Plot& plot, double plot_width) {
  Axis x_axis{0, 1, {}};
  if (plot.bucket_count() == 0) return x_axis;
  long double lo = plot.bucket(0).x_min, hi = plot.bucket(0).x_max;
  for (std::size_t b = 0; b < plot.bucket_count(); ++b) {
    lo = std::min(lo, plot.bucket(b).x_min);
    hi = std::max(hi, plot.bucket(b).x_max);
  }
  for (int target = 10; target >= 2; --target) {
    x_axis = nice_axis(lo, hi, target, false, plot.x_name().empty());
    std::size_t widest = 0;
    for (const Tick& tick : x_axis.ticks) widest = std::max(widest, tick.label.size());
    const double room =
        static_cast<double>(x_axis.ticks.size()) * (kCharWidth * static_cast<double>(widest) + 16);
    if (room <= plot_width) break;
  }
  return x_axis;
}

// The legend: the pins by kind, then the marks the picture holds.
std::vector<LegendEntry> legend_entries(const Plot& plot,
                                        const std::vector<std::string>& shown_names) {
  MarkCounts total;
  std::uint64_t differs = 0;
  for (std::size_t b = 0; b < plot.bucket_count(); ++b) {
    differs += plot.bucket(b).differs;
    for (std::size_t s = 0; s < plot.series_count(); ++s) total.add(plot.cell(b, s));
  }
  std::vector<LegendEntry> legend;
  for (std::size_t s = 0; s < plot.series_count(); ++s) {
    if (s == 0 && plot.input_count() > 0) legend.push_back({Swatch::heading, "", "", "inputs:"});
    if (s == plot.input_count()) legend.push_back({Swatch::heading, "", "", "outputs:"});
    legend.push_back({Swatch::line, colour(s), "", shown_names[s]});
  }
  const auto add = [&legend](std::uint64_t count, Swatch swatch, const Mark& mark,
                             const char* what) {
    if (count > 0) {
      legend.push_back({swatch, mark.fill, mark.opacity, what + std::to_string(count)});
    }
  };
  add(total.nan, Swatch::band, kNan, "NaN: ");
  add(total.positive_infinity, Swatch::above, kPositiveInfinity, "+inf (above): ");
  add(total.negative_infinity, Swatch::below, kNegativeInfinity, "-inf (below): ");
  add(total.missing, Swatch::band, kMissing, "no value: ");
  add(differs, Swatch::band, kDiffers, "rows that differ: ");
  return legend;
}

// Places the entries in lines from `left` to `right`, the first at `y`;
// returns the last line's y.
double place_legend(std::vector<LegendEntry>& legend, double left, double right, double y) {
  double x = left;
  for (LegendEntry& entry : legend) {
    const double width = swatch_width(entry.swatch) +
                         kCharWidth * static_cast<double>(shown_length(entry.text)) + 14;
    if (x > left && x + width > right) {
      x = left;
      y += kLine;
    }
    entry.x = x;
    entry.y = y;
    x += width;
  }
  return y;
}

// What a point stands for.
std::string summary_text(const Plot& plot) {
  std::string summary = rows_text(plot.rows());
  if (plot.rows_per_bucket() > 1) {
    summary += ", drawn through the least and greatest value of each " +
               std::to_string(plot.rows_per_bucket()) + " rows";
  }
  if (plot.rows_without_x() > 0) {
    summary += "; " + rows_text(plot.rows_without_x()) + " with no number in " +
               escape(plot.x_name(), kLongestName) + " not drawn";
  }
  return summary;
}

std::vector<PlacedTick> placed_ticks(const Axis& axis, double at_lo, double at_hi) {
  std::vector<PlacedTick> placed;
  for (const Tick& tick : axis.ticks) {
    placed.push_back({axis.place(tick.value, at_lo, at_hi), tick.label});
  }
  return placed;
}

// The stretch of the axis each bucket stands for: half way to its
// neighbours, as far on its other side at either end, all of it for one.
// Each half way point is computed once, so that neighbours meet exactly
// (the x87 would round one copy and not the other).
std::vector<std::pair<double, double>> bucket_stretches(const Plot& plot, const Axis& x_axis,
                                                        double left, double right) {
  const auto x_at = [&](long double x) { return x_axis.place(x, left, right); };
  std::vector<double> halfway;  // between bucket b and b + 1
  for (std::size_t b = 0; b + 1 < plot.bucket_count(); ++b) {
    halfway.push_back((x_at(plot.bucket(b).x_max) + x_at(plot.bucket(b + 1).x_min)) / 2);
  }
  std::vector<std::pair<double, double>> stretches;
  for (std::size_t b = 0; b < plot.bucket_count(); ++b) {
    const double x0 = x_at(plot.bucket(b).x_min), x1 = x_at(plot.bucket(b).x_max);
    double lo = b > 0 ? std::min(x0, halfway[b - 1]) : left;
    double hi = b < halfway.size() ? std::max(x1, halfway[b]) : right;
    if (b == 0 && b < halfway.size()) lo = x0 - (hi - x1);
    if (b > 0 && b == halfway.size()) hi = x1 + (x0 - lo);
    stretches.emplace_back(std::max(left, lo), std::min(right, hi));
  }
  return stretches;
}

// A panel's bands: NaN, no value, rows that differ (over the outputs, or
// over the inputs of a plot that has no outputs: above the other bands and
// wider, so that a single one shows among a million rows), and the
// infinities.
std::vector<MarkBands> panel_bands(const Plot& plot, std::size_t series, const Box& area,
                                   const std::vector<std::pair<double, double>>& stretches) {
  const Bands none(kLeastBand, area.left, area.right);
  std::vector<MarkBands> bands{
      {&kNan, area.top, area.bottom, none},
      {&kMissing, area.top, area.bottom, none},
      {&kDiffers, area.top, area.bottom, Bands(kLeastDiffersBand, area.left, area.right)},
      {&kPositiveInfinity, area.top - kStrip, area.top - 1, none},
      {&kNegativeInfinity, area.bottom + 1, area.bottom + kStrip, none}};
  const bool differs_shown = series >= plot.input_count() || plot.output_count() == 0;
  for (std::size_t b = 0; b < plot.bucket_count(); ++b) {
    const Plot::Cell& c = plot.cell(b, series);
    const auto [x0, x1] = stretches[b];
    if (c.nan > 0) bands[0].bands.add(x0, x1);
    if (c.missing > 0) bands[1].bands.add(x0, x1);
    if (plot.bucket(b).differs > 0 && differs_shown) bands[2].bands.add(x0, x1);
    if (c.positive_infinity > 0) bands[3].bands.add(x0, x1);
    if (c.negative_infinity > 0) bands[4].bands.add(x0, x1);
  }
  return bands;
}

// The line, through each bucket's least and greatest value in the order
// of their rows, broken across a bucket that holds a value not drawn.
std::vector<Stroke> panel_strokes(const Plot& plot, std::size_t series, const Axis& x_axis,
                                  const Axis& y_axis, const Box& area) {
  std::vector<Stroke> strokes(1);
  const auto finish_stroke = [&strokes] {
    if (!strokes.back().empty()) strokes.emplace_back();
  };
  const auto add_point = [&](long double x, long double value) {
    const Point point{std::llround(x_axis.place(x, area.left, area.right) * 10),
                      std::llround(y_axis.place(value, area.bottom, area.top) * 10)};
    if (strokes.back().empty() || strokes.back().back() != point) strokes.back().push_back(point);
  };
  for (std::size_t b = 0; b < plot.bucket_count(); ++b) {
    const Plot::Cell& c = plot.cell(b, series);
    const bool whole = c.nan + c.positive_infinity + c.negative_infinity + c.missing == 0;
    if (!whole) finish_stroke();
    if (c.finite > 0) {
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
  if (strokes.back().empty()) strokes.pop_back();
  return strokes;
}

// The pin's name in its colour, then what of it is marked, not drawn.
std::string panel_heading(const Plot& plot, std::size_t series, const std::string& shown_name) {
  const bool output = series >= plot.input_count();
  std::string heading = std::string("<tspan font-weight=\"bold\" fill=\"") + colour(series) +
                        "\">" + (output ? "output " : "input ") + shown_name + "</tspan>";
  const MarkCounts marks = series_marks(plot, series);
  std::string notes;
  const auto note = [&notes](std::uint64_t count, const char* what) {
    if (count > 0) notes += (notes.empty() ? "  " : ", ") + count_text(count, what);
  };
  note(marks.nan, "NaN");
  note(marks.positive_infinity, "+inf");
  note(marks.negative_infinity, "-inf");
  note(marks.missing, "without a value");
  if (!notes.empty()) heading += "<tspan fill=\"#555\">" + notes + "</tspan>";
  return heading;
}

// What the panels are drawn over: their edges, the x axis they share, the
// stretch of it each bucket stands for, and each series' y axis.
struct Scales {
  double left = 0, right = 0;
  Axis x_axis{0, 1, {}};
  std::vector<std::pair<double, double>> stretches;
  std::vector<Axis> y_axes;
};

Scales scales_of(const Plot& plot) {
  Scales scales;
  for (std::size_t s = 0; s < plot.series_count(); ++s) scales.y_axes.push_back(y_axis_of(plot, s));
  scales.left = panels_left(scales.y_axes);
  scales.right = kWidth - kRightMargin;
  scales.x_axis = x_axis_of(plot, scales.right - scales.left);
  scales.stretches = bucket_stretches(plot, scales.x_axis, scales.left, scales.right);
  return scales;
}

// A series' panel, its heading's line at `y`.
Panel lay_out_panel(const Plot& plot, std::size_t series, const std::string& shown_name,
                    const Scales& scales, double y) {
  Panel panel{colour(series),
              {scales.left, y, panel_heading(plot, series, shown_name), ""},
              Box{scales.left, y + 4 + kStrip, scales.right, y + 4 + kStrip + kPanelHeight},
              {},
              {},
              series + 1 == plot.series_count(),
              {},
              {}};
  const Box& area = panel.area;
  const Axis& y_axis = scales.y_axes[series];
  panel.bands = panel_bands(plot, series, area, scales.stretches);
  panel.y_ticks = placed_ticks(y_axis, area.bottom, area.top);
  panel.strokes = panel_strokes(plot, series, scales.x_axis, y_axis, area);
  panel.note = {(area.left + area.right) / 2, (area.top + area.bottom) / 2 + 4,
                plot.bucket_count() == 0 ? "no rows" : "no finite values",
                " text-anchor=\"middle\" fill=\"#555\""};
  return panel;
}

// The title cut to kLongestTitle characters, in lines of at most
// `per_line` characters: each broken after the last space, path separator
// or comma that fits (a space at a break is left out), or where it is full.
std::vector<std::string> title_lines(const std::string& title, std::size_t per_line) {
  per_line = std::max<std::size_t>(per_line, 8);
  std::vector<std::string> lines;
  std::string line;
  std::size_t shown = 0, total = 0;  // characters: a UTF-8 sequence is one
  std::size_t break_at = std::string::npos, shown_at_break = 0;
  for (std::size_t i = 0; i < title.size(); ++i) {
    const char c = title[i];
    const bool starts_character = (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    if (starts_character) {
      if (total == kLongestTitle) {
        line += "\xE2\x80\xA6";  // the rest cut to an ellipsis
        break;
      }
      ++total;
      if (shown == per_line) {
        // Broken at the last break that fits, or here.
        const std::size_t at = break_at == std::string::npos ? line.size() : break_at;
        std::string rest = line.substr(at);
        line.resize(at);
        while (!line.empty() && line.back() == ' ') line.pop_back();
        lines.push_back(line);
        line = rest;
        shown = break_at == std::string::npos ? 0 : shown - shown_at_break;
        break_at = std::string::npos;
      }
      ++shown;
    }
    if (line.empty() && c == ' ' && !lines.empty()) {
      --shown;
      continue;  // no line begins with the space it was broken at
    }
    line += c;
    if (c == ' ' || c == '/' || c == '\\' || c == ',') {
      break_at = line.size();
      shown_at_break = shown;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// From the top down: the title, the legend, what a point stands for, the
// panels, and the x axis's title.
Layout lay_out(const Plot& plot) {
  const Scales scales = scales_of(plot);
  const double left = scales.left, right = scales.right;
  Layout layout;
  layout.x_ticks = placed_ticks(scales.x_axis, left, right);
  double y = 8;
  if (!plot.title().empty()) {
    const auto per_line = static_cast<std::size_t>((right - left) / kTitleCharWidth);
    for (const std::string& line : title_lines(plot.title(), per_line)) {
      if (!layout.title.empty()) y += kTitleLine;
      layout.title.push_back(
          {left, y + 14, escape(line, kUnlimited), " font-size=\"15\" font-weight=\"bold\""});
    }
    layout.full_title = escape(plot.title(), kLongestTitle);
    y += 24;
  }
  std::vector<std::string> shown_names;
  for (std::size_t s = 0; s < plot.series_count(); ++s) {
    shown_names.push_back(escape(plot.name(s), kLongestName));
  }
  layout.legend = legend_entries(plot, shown_names);
  y = place_legend(layout.legend, left, right, y + kLine);
  y += kLine;
  layout.summary = {left, y, summary_text(plot), " fill=\"#555\""};
  y += 6;
  for (std::size_t s = 0; s < plot.series_count(); ++s) {
    y += kLine;
    const Panel& panel =
        layout.panels.emplace_back(lay_out_panel(plot, s, shown_names[s], scales, y));
    y = panel.area.bottom + kStrip + (panel.x_labels ? 20 : 2);
  }
  y += kLine;
  layout.x_title = {(left + right) / 2, y,
                    plot.x_name().empty() ? "row" : escape(plot.x_name(), kLongestName),
                    " text-anchor=\"middle\" font-weight=\"bold\""};
  layout.height = std::ceil(y + 12);
  return layout;
}

// ---- The writers: each kind of element ----

std::string text_element(double x, double y, const std::string& escaped,
                         const std::string& attributes = "") {
  return "<text x=\"" + px(x) + "\" y=\"" + px(y) + "\"" + attributes + ">" + escaped + "</text>\n";
}

std::string text_element(const Text& text) {
  return text_element(text.x, text.y, text.text, text.attributes);
}

std::string legend_swatch(const LegendEntry& entry) {
  const std::string fill = entry.fill;
  switch (entry.swatch) {
    case Swatch::heading:
      break;
    case Swatch::line:
      return "<path stroke=\"" + fill + "\" stroke-width=\"2.5\" d=\"M" + px(entry.x) + " " +
             px(entry.y - 4) + "h16\"/>\n";
    case Swatch::band:
      return "<rect x=\"" + px(entry.x + 2) + "\" y=\"" + px(entry.y - 10) +
             "\" width=\"12\" height=\"12\" fill=\"" + fill + "\" fill-opacity=\"" + entry.opacity +
             "\"/>\n";
    case Swatch::above:
    case Swatch::below:
      return "<rect x=\"" + px(entry.x + 6) + "\" y=\"" + px(entry.y - 10) +
             "\" width=\"3\" height=\"12\" fill=\"" + fill + "\"/>\n";
  }
  return "";
}

std::string legend_group(const std::vector<LegendEntry>& legend) {
  std::string group = "<g class=\"legend\">\n";
  for (const LegendEntry& entry : legend) {
    group += legend_swatch(entry);
    group += text_element(entry.x + swatch_width(entry.swatch), entry.y, entry.text,
                          entry.swatch == Swatch::heading ? " font-weight=\"bold\"" : "");
  }
  return group + "</g>\n";
}

// The bands of one kind as one path.
std::string bands_path(const MarkBands& bands) {
  if (bands.bands.runs().empty()) return "";
  std::string d;
  for (const auto& [x0, x1] : bands.bands.runs()) {
    d += "M" + px(x0) + " " + px(bands.top) + "H" + px(x1) + "V" + px(bands.bottom) + "H" + px(x0) +
         "Z";
  }
  return "<path class=\"" + std::string(bands.mark->name) + "\" fill=\"" + bands.mark->fill +
         "\" fill-opacity=\"" + bands.mark->opacity + "\" d=\"" + d + "\"/>\n";
}

// The grid lines of both axes across a panel, and their ticks.
std::string grid_path(const Panel& panel, const std::vector<PlacedTick>& x_ticks) {
  const Box& area = panel.area;
  std::string grid;
  for (const PlacedTick& tick : panel.y_ticks) {
    grid += "M" + px(area.left) + " " + px(tick.at) + "H" + px(area.right);
    grid += "M" + px(area.left - 4) + " " + px(tick.at) + "h4";
  }
  for (const PlacedTick& tick : x_ticks) {
    grid += "M" + px(tick.at) + " " + px(area.top) + "V" + px(area.bottom);
    if (panel.x_labels) grid += "M" + px(tick.at) + " " + px(area.bottom + kStrip) + "v4";
  }
  if (grid.empty()) return "";
  return "<path stroke=\"#ddd\" d=\"" + grid + "\"/>\n";
}

std::string frame_element(const Box& area) {
  return "<rect x=\"" + px(area.left) + "\" y=\"" + px(area.top) + "\" width=\"" +
         px(area.right - area.left) + "\" height=\"" + px(area.bottom - area.top) +
         "\" fill=\"none\" stroke=\"#888\"/>\n";
}

std::string tick_labels(const Panel& panel, const std::vector<PlacedTick>& x_ticks) {
  const Box& area = panel.area;
  std::string labels;
  for (const PlacedTick& tick : panel.y_ticks) {
    labels += text_element(area.left - 7, tick.at + 4, tick.label, " text-anchor=\"end\"");
  }
  if (!panel.x_labels) return labels;
  for (const PlacedTick& tick : x_ticks) {
    // Kept inside the picture, whatever its length.
    const double half = kCharWidth * static_cast<double>(tick.label.size()) / 2 + 2;
    labels += text_element(std::clamp(tick.at, half, kWidth - half), area.bottom + kStrip + 16,
                           tick.label, " text-anchor=\"middle\"");
  }
  return labels;
}

std::string stroke_data(const Stroke& stroke) {
  std::string d;
  for (std::size_t i = 0; i < stroke.size(); ++i) {
    d += (i == 0 ? "M" : "L") + px(stroke[i].first / 10.0) + " " + px(stroke[i].second / 10.0);
  }
  return d;
}

std::string stroked_path(const char* name, const char* colour, const char* width,
                         const std::string& d) {
  if (d.empty()) return "";
  return std::string("<path class=\"") + name + "\" fill=\"none\" stroke=\"" + colour +
         "\" stroke-width=\"" + width +
         "\" stroke-linejoin=\"round\" stroke-linecap=\"round\" d=\"" + d + "\"/>\n";
}

// The strokes as one line, and the points with no neighbour to join as
// dots, larger than the line; or, with nothing to draw, the panel's note.
std::string panel_lines(const Panel& panel) {
  if (panel.strokes.empty()) return text_element(panel.note);
  std::string line, dots;
  for (const Stroke& stroke : panel.strokes) {
    if (stroke.size() == 1) {
      dots += stroke_data(stroke) + "h0";  // drawn by the round cap
    } else {
      line += stroke_data(stroke);
    }
  }
  return stroked_path("line", panel.colour, "1.5", line) +
         stroked_path("dots", panel.colour, "4", dots);
}

std::string panel_group(const Panel& panel, const std::vector<PlacedTick>& x_ticks) {
  std::string group = "<g class=\"panel\">\n" + text_element(panel.heading);
  for (const MarkBands& bands : panel.bands) group += bands_path(bands);
  group += grid_path(panel, x_ticks);
  group += frame_element(panel.area);
  group += tick_labels(panel, x_ticks);
  group += panel_lines(panel);
  return group + "</g>\n";
}

std::string document(const Layout& layout) {
  std::string body;
  for (const Text& line : layout.title) body += text_element(line);
  body += legend_group(layout.legend);
  body += text_element(layout.summary);
  for (const Panel& panel : layout.panels) body += panel_group(panel, layout.x_ticks);
  body += text_element(layout.x_title);
  const std::string width = px(kWidth), height = px(layout.height);
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
         width + "\" height=\"" + height + "\" viewBox=\"0 0 " + width + " " + height +
         "\" font-family=\"DejaVu Sans, Arial, Helvetica, sans-serif\" font-size=\"12\">\n"
         "<title>" +
         (layout.title.empty() ? std::string("run") : layout.full_title) +
         "</title>\n"
         "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n" +
         body + "</svg>\n";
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

std::string Plot::svg() const { return document(lay_out(*this)); }

std::vector<std::optional<long double>> plotted(const std::vector<host::ExtendedBytes>& values,
                                                std::size_t count) {
  std::vector<std::optional<long double>> drawn(count);
  if (values.size() != count) return drawn;
  for (std::size_t i = 0; i < count; ++i) drawn[i] = host::to_long_double(values[i]);
  return drawn;
}

std::optional<long double> plotted_x(const std::optional<host::ExtendedBytes>& value) {
  if (!value || !std::isfinite(host::to_long_double(*value))) return std::nullopt;
  return host::to_long_double(*value);
}

std::optional<long double> plotted_x(const std::string& field) {
  return plotted_x(host::parse_extended(field));
}

}  // namespace cli
