// png_colours FILE.png [#rrggbb...]: whether a browser drew a picture into
// FILE: more than its background (at least 1% of the pixels another colour,
// in more than a few colours), and each colour named present, to within a
// few levels (antialiasing blends a line's edges, not its middle), in 20
// pixels at least. Prints what it counted; exit status 1 if anything is
// missing.
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kTolerance = 12;  // levels per channel
constexpr long kLeastPixels = 20;

struct Rgb {
  int red, green, blue;
};

bool near(const png_byte* pixel, const Rgb& colour) {
  return std::abs(pixel[0] - colour.red) <= kTolerance &&
         std::abs(pixel[1] - colour.green) <= kTolerance &&
         std::abs(pixel[2] - colour.blue) <= kTolerance;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: png_colours FILE.png [#rrggbb...]\n");
    return 2;
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, argv[1])) {
    std::fprintf(stderr, "%s: %s\n", argv[1], image.message);
    return 1;
  }
  image.format = PNG_FORMAT_RGB;
  std::vector<png_byte> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    std::fprintf(stderr, "%s: %s\n", argv[1], image.message);
    return 1;
  }
  const long count = static_cast<long>(image.width) * image.height;
  std::map<unsigned long, long> colours;
  for (long i = 0; i < count; ++i) {
    const png_byte* pixel = &pixels[3 * i];
    ++colours[(static_cast<unsigned long>(pixel[0]) << 16) | (pixel[1] << 8) | pixel[2]];
  }
  long background = 0;
  for (const auto& [rgb, pixels_of_it] : colours) background = std::max(background, pixels_of_it);
  const double drawn = 1.0 - static_cast<double>(background) / static_cast<double>(count);
  std::printf("%s: %ux%u, %zu colours, %.1f%% of the pixels drawn on the background\n", argv[1],
              image.width, image.height, colours.size(), 100 * drawn);
  bool ok = colours.size() > 8 && drawn >= 0.01;
  for (int a = 2; a < argc; ++a) {
    const std::string text = argv[a];
    const unsigned long value = std::strtoul(text.c_str() + (text[0] == '#' ? 1 : 0), nullptr, 16);
    const Rgb colour{static_cast<int>(value >> 16), static_cast<int>((value >> 8) & 0xFF),
                     static_cast<int>(value & 0xFF)};
    long found = 0;
    for (long i = 0; i < count; ++i) found += near(&pixels[3 * i], colour) ? 1 : 0;
    std::printf("  %s: %ld pixel(s)\n", text.c_str(), found);
    if (found < kLeastPixels) ok = false;
  }
  if (!ok) std::fprintf(stderr, "%s: not the picture drawn\n", argv[1]);
  return ok ? 0 : 1;
}
