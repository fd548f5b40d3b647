#include "heat_map.h"

#include <zenora/Zenora_C.h>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace zenora::tool {
namespace {

constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kBuildingGrey{170, 170, 170};
constexpr int kTextScale = 2;

std::vector<Rgb> Colours(const std::vector<double>& values, double lo, double hi, int ramp) {
  const int32_t count = static_cast<int32_t>(values.size());
  std::vector<int32_t> red(values.size()), green(values.size()), blue(values.size());
  NumbersToRGB(values.data(), count, lo, hi, ramp, red.data(), green.data(), blue.data());
  std::vector<Rgb> colours(values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    colours[i] = {static_cast<uint8_t>(red[i]), static_cast<uint8_t>(green[i]),
                  static_cast<uint8_t>(blue[i])};
  }
  return colours;
}

// A round length near `target` for the scale bar: 1, 2 or 5 times a power of ten.
double NiceLength(double target) {
  if (!(target > 0)) return 1;
  const double power = std::pow(10.0, std::floor(std::log10(target)));
  for (const double factor : {5.0, 2.0, 1.0}) {
    if (factor * power <= target) return factor * power;
  }
  return power;
}

std::string FormatNumber(double value) {
  char text[32];
  if (std::fabs(value - std::round(value)) < 1e-9) {
    std::snprintf(text, sizeof text, "%.0f", value);
  } else {
    std::snprintf(text, sizeof text, "%.1f", value);
  }
  return text;
}

}  // namespace

Image RenderHeatMap(const HeatMapRequest& request) {
  const GridSpec& grid = *request.grid;
  const int cellPixels = std::clamp(720 / std::max({grid.columns, grid.rows, 1}), 1, 16);
  const int mapWidth = grid.columns * cellPixels;
  const int mapHeight = grid.rows * cellPixels;
  const int lineHeight = TextHeight(kTextScale) + 8;
  const int mapLeft = 24;
  const int mapTop = 20 + lineHeight * static_cast<int>(request.titleLines.size()) + 10;
  const int panelWidth = 200;
  const int legendBarHeight = 240;
  const int panelHeight = legendBarHeight + 2 * lineHeight + 40 + 160;
  const int imageWidth = std::max(mapLeft + mapWidth + 30 + panelWidth,
                                  mapLeft + 20 + [&] {
                                    int widest = 0;
                                    for (const auto& line : request.titleLines) {
                                      widest = std::max(widest, TextWidth(line, kTextScale));
                                    }
                                    return widest;
                                  }());
  const int imageHeight = mapTop + std::max(mapHeight, panelHeight) + 80;
  Image image(imageWidth, imageHeight, kWhite);

  for (size_t line = 0; line < request.titleLines.size(); ++line) {
    DrawText(&image, mapLeft, 20 + static_cast<int>(line) * lineHeight, request.titleLines[line],
             kTextScale, kBlack);
  }

  // Cells: row 0 is the southmost, drawn at the bottom.
  const std::vector<Rgb> cellColours =
      Colours(*request.minutes, request.legendMin, request.legendMax, request.ramp);
  for (int row = 0; row < grid.rows; ++row) {
    for (int column = 0; column < grid.columns; ++column) {
      const size_t cell = static_cast<size_t>(row) * grid.columns + column;
      const bool inside = request.insideSolid != nullptr && (*request.insideSolid)[cell] != 0;
      FillRect(&image, mapLeft + column * cellPixels, mapTop + (grid.rows - 1 - row) * cellPixels,
               cellPixels, cellPixels, inside ? kBuildingGrey : cellColours[cell]);
    }
  }

  // Footprints: the obstacles seen from above, rasterised into a mask, then
  // filled grey with a black outline so they read on every ramp.
  const double pixelsPerMetre = cellPixels / grid.spacing;
  auto toPixelX = [&](double x) { return (x - grid.originX) * pixelsPerMetre; };
  auto toPixelY = [&](double y) { return mapHeight - (y - grid.originY) * pixelsPerMetre; };
  Image mask(mapWidth, mapHeight, kBlack);
  const TriangleSoup& obstacles = *request.obstacles;
  for (int i = 0; i < obstacles.Count(); ++i) {
    FillTriangle(&mask, toPixelX(obstacles.v1x[i]), toPixelY(obstacles.v1y[i]),
                 toPixelX(obstacles.v2x[i]), toPixelY(obstacles.v2y[i]), toPixelX(obstacles.v3x[i]),
                 toPixelY(obstacles.v3y[i]), kWhite);
  }
  auto inside = [&](int x, int y) {
    return x >= 0 && y >= 0 && x < mapWidth && y < mapHeight && mask.Get(x, y).red != 0;
  };
  for (int y = 0; y < mapHeight; ++y) {
    for (int x = 0; x < mapWidth; ++x) {
      if (!inside(x, y)) continue;
      bool edge = false;
      for (int dy = -1; dy <= 1 && !edge; ++dy) {
        for (int dx = -1; dx <= 1 && !edge; ++dx) edge = !inside(x + dx, y + dy);
      }
      image.Set(mapLeft + x, mapTop + y, edge ? kBlack : kBuildingGrey);
    }
  }
  DrawRectOutline(&image, mapLeft - 1, mapTop - 1, mapWidth + 2, mapHeight + 2, kBlack);

  // Legend bar, the top at the upper bound.
  const double span = request.legendMax - request.legendMin;
  const bool inHours = std::fabs(span) >= 120;
  const int panelLeft = mapLeft + mapWidth + 30;
  DrawText(&image, panelLeft, mapTop, "SUNSHINE", kTextScale, kBlack);
  DrawText(&image, panelLeft, mapTop + lineHeight, inHours ? "(HOURS)" : "(MINUTES)", kTextScale,
           kBlack);
  const int barTop = mapTop + 2 * lineHeight + 8;
  const int barWidth = 28;
  std::vector<double> barValues(legendBarHeight);
  for (int row = 0; row < legendBarHeight; ++row) {
    barValues[static_cast<size_t>(row)] = request.legendMax - (row + 0.5) / legendBarHeight * span;
  }
  const std::vector<Rgb> barColours =
      Colours(barValues, request.legendMin, request.legendMax, request.ramp);
  for (int row = 0; row < legendBarHeight; ++row) {
    FillRect(&image, panelLeft, barTop + row, barWidth, 1, barColours[static_cast<size_t>(row)]);
  }
  DrawRectOutline(&image, panelLeft - 1, barTop - 1, barWidth + 2, legendBarHeight + 2, kBlack);
  for (int tick = 0; tick <= 4; ++tick) {
    const int y = barTop + legendBarHeight - tick * legendBarHeight / 4;
    const double value = request.legendMin + tick / 4.0 * span;
    FillRect(&image, panelLeft + barWidth, y, 8, 2, kBlack);
    DrawText(&image, panelLeft + barWidth + 14, y - TextHeight(kTextScale) / 2,
             FormatNumber(inHours ? value / 60.0 : value), kTextScale, kBlack);
  }
  const int keyTop = barTop + legendBarHeight + 20;
  FillRect(&image, panelLeft, keyTop, barWidth, 16, kBuildingGrey);
  DrawRectOutline(&image, panelLeft, keyTop, barWidth, 16, kBlack);
  DrawText(&image, panelLeft + barWidth + 10, keyTop + 1, "BUILDING", kTextScale, kBlack);

  // North arrow: image up is model +y; true north is turned by northDegrees.
  const double turn = request.northDegrees * std::numbers::pi / 180.0;
  const double arrowX = -std::sin(turn);
  const double arrowY = -std::cos(turn);
  const double centreX = panelLeft + 40;
  const double centreY = keyTop + 110;
  const double headX = centreX + 32 * arrowX, headY = centreY + 32 * arrowY;
  DrawLine(&image, centreX - 32 * arrowX, centreY - 32 * arrowY, headX, headY, 4, kBlack);
  FillTriangle(&image, headX + 10 * arrowX, headY + 10 * arrowY, headX - 12 * arrowY,
               headY + 12 * arrowX, headX + 12 * arrowY, headY - 12 * arrowX, kBlack);
  DrawText(&image, static_cast<int>(headX + 26 * arrowX) - TextWidth("N", kTextScale) / 2,
           static_cast<int>(headY + 26 * arrowY) - TextHeight(kTextScale) / 2, "N", kTextScale,
           kBlack);

  // Scale bar under the map.
  const double barMetres = NiceLength(mapWidth / 4.0 / pixelsPerMetre);
  const int scalePixels = std::max(1, static_cast<int>(std::lround(barMetres * pixelsPerMetre)));
  const int scaleTop = mapTop + mapHeight + 22;
  FillRect(&image, mapLeft, scaleTop, scalePixels, 4, kBlack);
  FillRect(&image, mapLeft, scaleTop - 6, 2, 16, kBlack);
  FillRect(&image, mapLeft + scalePixels - 2, scaleTop - 6, 2, 16, kBlack);
  DrawText(&image, mapLeft + scalePixels + 12, scaleTop - 5, FormatNumber(barMetres) + " M",
           kTextScale, kBlack);
  return image;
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
