#include "image.h"

#include <zenora/Zenora_C.h>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zenora::tool {
namespace {

struct Glyph {
  char character;
  const char* rows[7];  // '#' marks a lit pixel
};

// clang-format off
constexpr Glyph kGlyphs[] = {
  {'0', {".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."}},
  {'1', {"..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."}},
  {'2', {".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"}},
  {'3', {"#####", "...#.", "..#..", "...#.", "....#", "#...#", ".###."}},
  {'4', {"...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."}},
  {'5', {"#####", "#....", "####.", "....#", "....#", "#...#", ".###."}},
  {'6', {"..##.", ".#...", "#....", "####.", "#...#", "#...#", ".###."}},
  {'7', {"#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#..."}},
  {'8', {".###.", "#...#", "#...#", ".###.", "#...#", "#...#", ".###."}},
  {'9', {".###.", "#...#", "#...#", ".####", "....#", "...#.", ".##.."}},
  {'A', {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
  {'B', {"####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."}},
  {'C', {".###.", "#...#", "#....", "#....", "#....", "#...#", ".###."}},
  {'D', {"###..", "#..#.", "#...#", "#...#", "#...#", "#..#.", "###.."}},
  {'E', {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}},
  {'F', {"#####", "#....", "#....", "####.", "#....", "#....", "#...."}},
  {'G', {".###.", "#...#", "#....", "#.###", "#...#", "#...#", ".####"}},
  {'H', {"#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
  {'I', {".###.", "..#..", "..#..", "..#..", "..#..", "..#..", ".###."}},
  {'J', {"..###", "...#.", "...#.", "...#.", "...#.", "#..#.", ".##.."}},
  {'K', {"#...#", "#..#.", "#.#..", "##...", "#.#..", "#..#.", "#...#"}},
  {'L', {"#....", "#....", "#....", "#....", "#....", "#....", "#####"}},
  {'M', {"#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"}},
  {'N', {"#...#", "#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#"}},
  {'O', {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
  {'P', {"####.", "#...#", "#...#", "####.", "#....", "#....", "#...."}},
  {'Q', {".###.", "#...#", "#...#", "#...#", "#.#.#", "#..#.", ".##.#"}},
  {'R', {"####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"}},
  {'S', {".####", "#....", "#....", ".###.", "....#", "....#", "####."}},
  {'T', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."}},
  {'U', {"#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
  {'V', {"#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."}},
  {'W', {"#...#", "#...#", "#...#", "#.#.#", "#.#.#", "#.#.#", ".#.#."}},
  {'X', {"#...#", "#...#", ".#.#.", "..#..", ".#.#.", "#...#", "#...#"}},
  {'Y', {"#...#", "#...#", ".#.#.", "..#..", "..#..", "..#..", "..#.."}},
  {'Z', {"#####", "....#", "...#.", "..#..", ".#...", "#....", "#####"}},
  {' ', {".....", ".....", ".....", ".....", ".....", ".....", "....."}},
  {'.', {".....", ".....", ".....", ".....", ".....", ".##..", ".##.."}},
  {',', {".....", ".....", ".....", ".....", ".##..", "..#..", ".#..."}},
  {':', {".....", ".##..", ".##..", ".....", ".##..", ".##..", "....."}},
  {';', {".....", ".##..", ".##..", ".....", ".##..", "..#..", ".#..."}},
  {'_', {".....", ".....", ".....", ".....", ".....", ".....", "#####"}},
  {'\'', {"..#..", "..#..", ".#...", ".....", ".....", ".....", "....."}},
  {'-', {".....", ".....", ".....", "#####", ".....", ".....", "....."}},
  {'/', {".....", "....#", "...#.", "..#..", ".#...", "#....", "....."}},
  {'(', {"...#.", "..#..", ".#...", ".#...", ".#...", "..#..", "...#."}},
  {')', {".#...", "..#..", "...#.", "...#.", "...#.", "..#..", ".#..."}},
  {'%', {"##...", "##..#", "...#.", "..#..", ".#...", "#..##", "...##"}},
  {'+', {".....", "..#..", "..#..", "#####", "..#..", "..#..", "....."}},
  {'=', {".....", ".....", "#####", ".....", "#####", ".....", "....."}},
  {'>', {".#...", "..#..", "...#.", "....#", "...#.", "..#..", ".#..."}},
  {'<', {"...#.", "..#..", ".#...", "#....", ".#...", "..#..", "...#."}},
  {'?', {".###.", "#...#", "....#", "...#.", "..#..", ".....", "..#.."}},
};
// clang-format on

const Glyph& GlyphFor(char character) {
  if (character >= 'a' && character <= 'z') character = static_cast<char>(character - 'a' + 'A');
  for (const Glyph& glyph : kGlyphs) {
    if (glyph.character == character) return glyph;
  }
  return GlyphFor('?');
}

}  // namespace

Image::Image(int imageWidth, int imageHeight, Rgb background)
    : width(imageWidth), height(imageHeight), pixels(static_cast<size_t>(imageWidth) * imageHeight * 3) {
  for (size_t i = 0; i < pixels.size(); i += 3) {
    pixels[i] = background.red;
    pixels[i + 1] = background.green;
    pixels[i + 2] = background.blue;
  }
}

void Image::Set(int x, int y, Rgb colour) {
  if (x < 0 || y < 0 || x >= width || y >= height) return;
  uint8_t* pixel = &pixels[(static_cast<size_t>(y) * width + x) * 3];
  pixel[0] = colour.red;
  pixel[1] = colour.green;
  pixel[2] = colour.blue;
}

Rgb Image::Get(int x, int y) const {
  const uint8_t* pixel = &pixels[(static_cast<size_t>(y) * width + x) * 3];
  return {pixel[0], pixel[1], pixel[2]};
}

void FillRect(Image* image, int x, int y, int width, int height, Rgb colour) {
  for (int row = std::max(0, y); row < std::min(image->height, y + height); ++row) {
    for (int column = std::max(0, x); column < std::min(image->width, x + width); ++column) {
      image->Set(column, row, colour);
    }
  }
}

void DrawRectOutline(Image* image, int x, int y, int width, int height, Rgb colour) {
  FillRect(image, x, y, width, 1, colour);
  FillRect(image, x, y + height - 1, width, 1, colour);
  FillRect(image, x, y, 1, height, colour);
  FillRect(image, x + width - 1, y, 1, height, colour);
}

namespace {

// The pixel rows or columns [first, last] that a span [low, high] of
// positions may touch, clipped to [0, size - 1] while still in floating
// point: positions far outside the image (a footprint of 1e12 m) never
// reach an int conversion. False when none, or when a bound is NaN.
bool ClipSpan(double low, double high, int size, int* first, int* last) {
  const double from = std::max(0.0, std::floor(low));
  const double to = std::min(static_cast<double>(size) - 1.0, std::ceil(high));
  if (!(from <= to)) return false;
  *first = static_cast<int>(from);
  *last = static_cast<int>(to);
  return true;
}

}  // namespace

void DrawLine(Image* image, double x0, double y0, double x1, double y1, double thickness, Rgb colour) {
  const double length = std::hypot(x1 - x0, y1 - y0);
  const double radius = thickness / 2.0;
  int minX = 0, maxX = 0, minY = 0, maxY = 0;
  if (!ClipSpan(std::min(x0, x1) - radius, std::max(x0, x1) + radius, image->width, &minX, &maxX) ||
      !ClipSpan(std::min(y0, y1) - radius, std::max(y0, y1) + radius, image->height, &minY, &maxY)) {
    return;
  }
  for (int y = minY; y <= maxY; ++y) {
    for (int x = minX; x <= maxX; ++x) {
      const double px = x + 0.5 - x0;
      const double py = y + 0.5 - y0;
      double along = length > 0 ? (px * (x1 - x0) + py * (y1 - y0)) / length : 0.0;
      along = std::clamp(along, 0.0, length);
      const double cx = length > 0 ? x0 + along * (x1 - x0) / length : x0;
      const double cy = length > 0 ? y0 + along * (y1 - y0) / length : y0;
      if (std::hypot(x + 0.5 - cx, y + 0.5 - cy) <= radius) image->Set(x, y, colour);
    }
  }
}

void FillTriangle(Image* image, double x0, double y0, double x1, double y1, double x2, double y2,
                  Rgb colour) {
  const double area = (x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0);
  if (area == 0 || !std::isfinite(area)) return;
  int minX = 0, maxX = 0, minY = 0, maxY = 0;
  if (!ClipSpan(std::min({x0, x1, x2}), std::max({x0, x1, x2}), image->width, &minX, &maxX) ||
      !ClipSpan(std::min({y0, y1, y2}), std::max({y0, y1, y2}), image->height, &minY, &maxY)) {
    return;
  }
  for (int y = minY; y <= maxY; ++y) {
    for (int x = minX; x <= maxX; ++x) {
      const double px = x + 0.5;
      const double py = y + 0.5;
      const double w0 = ((x1 - px) * (y2 - py) - (x2 - px) * (y1 - py)) / area;
      const double w1 = ((x2 - px) * (y0 - py) - (x0 - px) * (y2 - py)) / area;
      const double w2 = 1.0 - w0 - w1;
      if (w0 >= 0 && w1 >= 0 && w2 >= 0) image->Set(x, y, colour);
    }
  }
}

void DrawText(Image* image, int x, int y, std::string_view text, int scale, Rgb colour) {
  int penX = x;
  for (const char character : text) {
    const Glyph& glyph = GlyphFor(character);
    for (int row = 0; row < 7; ++row) {
      for (int column = 0; column < 5; ++column) {
        if (glyph.rows[row][column] == '#') {
          FillRect(image, penX + column * scale, y + row * scale, scale, scale, colour);
        }
      }
    }
    penX += 6 * scale;
  }
}

int TextWidth(std::string_view text, int scale) {
  return text.empty() ? 0 : static_cast<int>(text.size()) * 6 * scale - scale;
}

int TextHeight(int scale) { return 7 * scale; }

std::vector<Rgb> MapColours(const std::vector<double>& values, double lo, double hi, int ramp) {
  std::vector<int32_t> red(values.size()), green(values.size()), blue(values.size());
  NumbersToRGB(values.data(), static_cast<int32_t>(values.size()), lo, hi, ramp, red.data(),
               green.data(), blue.data());
  std::vector<Rgb> colours(values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    colours[i] = {static_cast<uint8_t>(red[i]), static_cast<uint8_t>(green[i]),
                  static_cast<uint8_t>(blue[i])};
  }
  return colours;
}

std::vector<uint8_t> EncodePng(const Image& image) {
  std::vector<uint8_t> bytes;
  auto append = [](void* context, void* data, int size) {
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    const auto* begin = static_cast<const uint8_t*>(data);
    out->insert(out->end(), begin, begin + size);
  };
  if (stbi_write_png_to_func(append, &bytes, image.width, image.height, 3, image.pixels.data(),
                             image.width * 3) == 0) {
    bytes.clear();
  }
  return bytes;
}

}  // namespace zenora::tool
