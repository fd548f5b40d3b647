#ifndef ZENORA_TOOLS_IMAGE_H
#define ZENORA_TOOLS_IMAGE_H

// A small RGB raster with the few drawing primitives the heat map needs,
// and a built-in 5x7 pixel font (upper case, digits, a little punctuation)
// so the picture needs no font files.

#include <cstdint>
#include <string_view>
#include <vector>

namespace zenora::tool {

struct Rgb {
  uint8_t red = 0, green = 0, blue = 0;
};

struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // row-major RGB, row 0 at the top

  Image(int imageWidth, int imageHeight, Rgb background);
  void Set(int x, int y, Rgb colour);  // ignores pixels outside
  Rgb Get(int x, int y) const;
};

void FillRect(Image* image, int x, int y, int width, int height, Rgb colour);
void DrawRectOutline(Image* image, int x, int y, int width, int height, Rgb colour);
// A line of the given thickness in pixels.
void DrawLine(Image* image, double x0, double y0, double x1, double y1, double thickness, Rgb colour);
void FillTriangle(Image* image, double x0, double y0, double x1, double y1, double x2, double y2,
                  Rgb colour);

// Text with its top-left corner at (x, y); each glyph is 5x7 pixels times
// scale with one scaled pixel of spacing. Lower case is drawn as upper case;
// characters without a glyph are drawn as '?'.
void DrawText(Image* image, int x, int y, std::string_view text, int scale, Rgb colour);
int TextWidth(std::string_view text, int scale);
int TextHeight(int scale);

// Colours of values along one of the solar core's ramps, between lo and hi.
std::vector<Rgb> MapColours(const std::vector<double>& values, double lo, double hi, int ramp);

// The image as a PNG file's bytes; empty when it cannot be encoded.
std::vector<uint8_t> EncodePng(const Image& image);

}  // namespace zenora::tool

#endif
