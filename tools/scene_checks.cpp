#include "scene_checks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <zenora/analysis/study.h>

#include "echo_text.h"

namespace zenora::tool {
namespace {

constexpr double kDegrees = 3.14159265358979323846 / 180;

std::string Metres(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

}  // namespace

Area ShadowReachArea(const Bounds& bounds, double planeZ, const SunSeries& series, double minAltitudeDegrees) {
  Area area{bounds.minX, bounds.minY, bounds.maxX, bounds.maxY};
  const double height = bounds.maxZ - planeZ;
  if (bounds.empty || !(height > 0)) return area;
  const double floorDegrees = std::max(kShadowSunFloorDegrees, minAltitudeDegrees);
  const double longestReach = height / std::tan(floorDegrees * kDegrees);
  double west = 0, east = 0, south = 0, north = 0;
  for (const SunStep& step : series.steps) {
    if (!step.aboveHorizon) continue;
    const Vector3& sun = step.towardSun;
    const double across = std::hypot(sun.x, sun.y);
    if (!(across > 0)) continue;  // overhead: no reach
    if (std::asin(std::clamp(sun.z, -1.0, 1.0)) < minAltitudeDegrees * kDegrees) continue;
    // The shadow runs away from the sun, height / tan(altitude) long.
    const double reach = std::min(height * across / std::max(sun.z, 0.0), longestReach);
    const double dx = -sun.x / across * reach, dy = -sun.y / across * reach;
    west = std::max(west, -dx), east = std::max(east, dx);
    south = std::max(south, -dy), north = std::max(north, dy);
  }
  const double cap =
      kMaxShadowReachRatio * std::max({bounds.maxX - bounds.minX, bounds.maxY - bounds.minY, height});
  // A reach of less than a centimetre (a sun within a hair of a side's own
  // direction, as at true noon) would only add a row of cells on the
  // footprint's edge.
  const auto grown = [cap](double reach) { return reach < kNearObstacleMetres ? 0.0 : std::min(reach, cap); };
  area.minX -= grown(west), area.maxX += grown(east);
  area.minY -= grown(south), area.maxY += grown(north);
  return area;
}

bool LooksLikeMillimetres(const Bounds& bounds) {
  if (bounds.empty) return false;
  const double across = std::max(bounds.maxX - bounds.minX, bounds.maxY - bounds.minY);
  return bounds.maxZ - bounds.minZ > kLooksTooTallMetres || across > kLooksTooWideMetres;
}

std::vector<std::string> SceneWarnings(const std::string& sceneName, const Bounds& bounds, bool unitGiven,
                                       const double* planeZ, const PointSet* points) {
  std::vector<std::string> warnings;
  if (bounds.empty) return warnings;
  const std::string named = EchoText(sceneName, kMaxEchoedPathChars);
  if (!unitGiven && LooksLikeMillimetres(bounds)) {
    const double across = std::max(bounds.maxX - bounds.minX, bounds.maxY - bounds.minY);
    warnings.push_back(named + ": the scene is " + Metres(across) + " m across and " +
                       Metres(bounds.maxZ - bounds.minZ) +
                       " m tall, which looks like millimetres or centimetres; give --unit mm or --unit cm "
                       "if it is");
  }
  if (planeZ != nullptr && bounds.maxZ <= *planeZ) {
    warnings.push_back(named + ": the whole scene lies at or below the grid plane (its top at z = " +
                       Metres(bounds.maxZ) + " m, --height " + Metres(*planeZ) +
                       " m); nothing casts a shadow on the grid");
  }
  if (points != nullptr && points->Count() > 0 &&
      *std::min_element(points->z.begin(), points->z.end()) >= bounds.maxZ) {
    warnings.push_back(named + ": every sample point lies at or above the scene's top (z = " +
                       Metres(bounds.maxZ) + " m); nothing can shade them");
  }
  return warnings;
}

}  // namespace zenora::tool
