#include "heat_map.h"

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

// Where the parts of the picture go.
struct Layout {
  int cellPixels = 0;
  int mapLeft = 24, mapTop = 0, mapWidth = 0, mapHeight = 0;
  int lineHeight = 0;
  int panelLeft = 0;
  double pixelsPerMetre = 0;
  static constexpr int kLegendBarHeight = 240;
  static constexpr int kBarWidth = 28;
};

void DrawTitle(Image* image, const Layout& layout, const std::vector<std::string>& lines) {
  for (size_t line = 0; line < lines.size(); ++line) {
    DrawText(image, layout.mapLeft, 20 + static_cast<int>(line) * layout.lineHeight, lines[line],
             kTextScale, kBlack);
  }
}

// Cells: row 0 is the southmost, drawn at the bottom; cells inside
// buildings are drawn as building.
void DrawCells(Image* image, const Layout& layout, const HeatMapRequest& request) {
  const GridSpec& grid = *request.grid;
  const std::vector<Rgb> cellColours =
      MapColours(*request.minutes, request.legendMin, request.legendMax, request.ramp);
  for (int row = 0; row < grid.rows; ++row) {
    for (int column = 0; column < grid.columns; ++column) {
      const size_t cell = static_cast<size_t>(row) * grid.columns + column;
      const bool inside = request.insideSolid != nullptr && (*request.insideSolid)[cell] != 0;
      FillRect(image, layout.mapLeft + column * layout.cellPixels,
               layout.mapTop + (grid.rows - 1 - row) * layout.cellPixels, layout.cellPixels,
               layout.cellPixels, inside ? kBuildingGrey : cellColours[cell]);
    }
  }
}

// Footprints: the obstacles seen from above, rasterised into a mask, then
// filled grey with a black outline so they read on every ramp.
void DrawFootprints(Image* image, const Layout& layout, const HeatMapRequest& request) {
  const GridSpec& grid = *request.grid;
  auto toPixelX = [&](double x) { return (x - grid.originX) * layout.pixelsPerMetre; };
  auto toPixelY = [&](double y) { return layout.mapHeight - (y - grid.originY) * layout.pixelsPerMetre; };
  Image mask(layout.mapWidth, layout.mapHeight, kBlack);
  const TriangleSoup& obstacles = *request.obstacles;
  for (int i = 0; i < obstacles.Count(); ++i) {
    FillTriangle(&mask, toPixelX(obstacles.v1x[i]), toPixelY(obstacles.v1y[i]),
                 toPixelX(obstacles.v2x[i]), toPixelY(obstacles.v2y[i]), toPixelX(obstacles.v3x[i]),
                 toPixelY(obstacles.v3y[i]), kWhite);
  }
  auto inside = [&](int x, int y) {
    return x >= 0 && y >= 0 && x < layout.mapWidth && y < layout.mapHeight && mask.Get(x, y).red != 0;
  };
  for (int y = 0; y < layout.mapHeight; ++y) {
    for (int x = 0; x < layout.mapWidth; ++x) {
      if (!inside(x, y)) continue;
      bool edge = false;
      for (int dy = -1; dy <= 1 && !edge; ++dy) {
        for (int dx = -1; dx <= 1 && !edge; ++dx) edge = !inside(x + dx, y + dy);
      }
      image->Set(layout.mapLeft + x, layout.mapTop + y, edge ? kBlack : kBuildingGrey);
    }
  }
  DrawRectOutline(image, layout.mapLeft - 1, layout.mapTop - 1, layout.mapWidth + 2,
                  layout.mapHeight + 2, kBlack);
}

// Legend bar, the top at the upper bound, and the building key below it;
// returns the key's top.
int DrawLegend(Image* image, const Layout& layout, const HeatMapRequest& request) {
  const double span = request.legendMax - request.legendMin;
  const bool inHours = std::fabs(span) >= 120;
  const int left = layout.panelLeft;
  DrawText(image, left, layout.mapTop, "SUNSHINE", kTextScale, kBlack);
  DrawText(image, left, layout.mapTop + layout.lineHeight, inHours ? "(HOURS)" : "(MINUTES)",
           kTextScale, kBlack);
  const int barTop = layout.mapTop + 2 * layout.lineHeight + 8;
  const int barHeight = Layout::kLegendBarHeight;
  const int barWidth = Layout::kBarWidth;
  std::vector<double> barValues(barHeight);
  for (int row = 0; row < barHeight; ++row) {
    barValues[static_cast<size_t>(row)] = request.legendMax - (row + 0.5) / barHeight * span;
  }
  const std::vector<Rgb> barColours =
      MapColours(barValues, request.legendMin, request.legendMax, request.ramp);
  for (int row = 0; row < barHeight; ++row) {
    FillRect(image, left, barTop + row, barWidth, 1, barColours[static_cast<size_t>(row)]);
  }
  DrawRectOutline(image, left - 1, barTop - 1, barWidth + 2, barHeight + 2, kBlack);
  for (int tick = 0; tick <= 4; ++tick) {
    const int y = barTop + barHeight - tick * barHeight / 4;
    const double value = request.legendMin + tick / 4.0 * span;
    FillRect(image, left + barWidth, y, 8, 2, kBlack);
    DrawText(image, left + barWidth + 14, y - TextHeight(kTextScale) / 2,
             FormatNumber(inHours ? value / 60.0 : value), kTextScale, kBlack);
  }
  const int keyTop = barTop + barHeight + 20;
  FillRect(image, left, keyTop, barWidth, 16, kBuildingGrey);
  DrawRectOutline(image, left, keyTop, barWidth, 16, kBlack);
  DrawText(image, left + barWidth + 10, keyTop + 1, "BUILDING", kTextScale, kBlack);
  return keyTop;
}

// Image up is model +y; true north is turned by northDegrees.
void DrawNorthArrow(Image* image, double centreX, double centreY, double northDegrees) {
  const double turn = northDegrees * std::numbers::pi / 180.0;
  const double arrowX = -std::sin(turn);
  const double arrowY = -std::cos(turn);
  const double headX = centreX + 32 * arrowX, headY = centreY + 32 * arrowY;
  DrawLine(image, centreX - 32 * arrowX, centreY - 32 * arrowY, headX, headY, 4, kBlack);
  FillTriangle(image, headX + 10 * arrowX, headY + 10 * arrowY, headX - 12 * arrowY,
               headY + 12 * arrowX, headX + 12 * arrowY, headY - 12 * arrowX, kBlack);
  DrawText(image, static_cast<int>(headX + 26 * arrowX) - TextWidth("N", kTextScale) / 2,
           static_cast<int>(headY + 26 * arrowY) - TextHeight(kTextScale) / 2, "N", kTextScale,
           kBlack);
}

// A round length of about a quarter of the map, under it.
void DrawScaleBar(Image* image, const Layout& layout) {
  const double barMetres = NiceLength(layout.mapWidth / 4.0 / layout.pixelsPerMetre);
  const int scalePixels = std::max(1, static_cast<int>(std::lround(barMetres * layout.pixelsPerMetre)));
  const int scaleTop = layout.mapTop + layout.mapHeight + 22;
  FillRect(image, layout.mapLeft, scaleTop, scalePixels, 4, kBlack);
  FillRect(image, layout.mapLeft, scaleTop - 6, 2, 16, kBlack);
  FillRect(image, layout.mapLeft + scalePixels - 2, scaleTop - 6, 2, 16, kBlack);
  DrawText(image, layout.mapLeft + scalePixels + 12, scaleTop - 5, FormatNumber(barMetres) + " M",
           kTextScale, kBlack);
}

}  // namespace

Image RenderHeatMap(const HeatMapRequest& request) {
  const GridSpec& grid = *request.grid;
  Layout layout;
  layout.cellPixels = std::clamp(720 / std::max({grid.columns, grid.rows, 1}), 1, 16);
  layout.mapWidth = grid.columns * layout.cellPixels;
  layout.mapHeight = grid.rows * layout.cellPixels;
  layout.lineHeight = TextHeight(kTextScale) + 8;
  layout.mapTop = 20 + layout.lineHeight * static_cast<int>(request.titleLines.size()) + 10;
  layout.panelLeft = layout.mapLeft + layout.mapWidth + 30;
  layout.pixelsPerMetre = layout.cellPixels / grid.spacing;
  const int panelWidth = 200;
  const int panelHeight = Layout::kLegendBarHeight + 2 * layout.lineHeight + 40 + 160;
  int widestTitle = 0;
  for (const auto& line : request.titleLines) widestTitle = std::max(widestTitle, TextWidth(line, kTextScale));
  const int imageWidth = std::max(layout.panelLeft + panelWidth, layout.mapLeft + 20 + widestTitle);
  const int imageHeight = layout.mapTop + std::max(layout.mapHeight, panelHeight) + 80;
  Image image(imageWidth, imageHeight, kWhite);

  DrawTitle(&image, layout, request.titleLines);
  DrawCells(&image, layout, request);
  DrawFootprints(&image, layout, request);
  const int keyTop = DrawLegend(&image, layout, request);
  DrawNorthArrow(&image, layout.panelLeft + 40, keyTop + 110, request.northDegrees);
  DrawScaleBar(&image, layout);
  return image;
}

}  // namespace zenora::tool
