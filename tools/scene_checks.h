#ifndef ZENORA_TOOLS_SCENE_CHECKS_H
#define ZENORA_TOOLS_SCENE_CHECKS_H

// What the command works out from a scene before a study: the default grid
// area, which reaches as far as the obstacles' shadows, and warnings about
// scenes that are probably not what the user meant.

#include <string>
#include <vector>

#include <zenora/analysis/scene.h>
#include <zenora/analysis/sun_series.h>
#include "cli.h"

namespace zenora::tool {

using namespace zenora::analysis;

// The sun is taken no lower than this for a shadow's reach, so that the
// reach stays finite (5.7 times the height at most).
inline constexpr double kShadowSunFloorDegrees = 10;
// A side of the default grid reaches past the footprint by at most this
// many times the larger of the footprint's longer side and the obstacles'
// height above the grid.
inline constexpr double kMaxShadowReachRatio = 3;

// The footprint of `bounds` grown on each side by the reach of the
// shadows: for every step with the sun up (and at least
// `minAltitudeDegrees` high), the shadow of a point at the obstacles' top,
// bounds.maxZ - planeZ above the grid plane, cast from the footprint's
// edge; the sun taken no lower than kShadowSunFloorDegrees, each side
// capped as above. Shadows fall away from the sun, so a side facing the
// sun all day gains nothing.
Area ShadowReachArea(const Bounds& bounds, double planeZ, const SunSeries& series, double minAltitudeDegrees);

// A scene that is probably in millimetres or centimetres: with no --unit
// given, taller than 1000 m (more than any building) or wider than 20 km.
inline constexpr double kLooksTooTallMetres = 1000;
inline constexpr double kLooksTooWideMetres = 20000;
bool LooksLikeMillimetres(const Bounds& bounds);

// One line each, for standard error (without the "zenora: warning: "
// prefix): the scene looks like millimetres (only when `unitGiven` is
// false); a grid plane at or above every obstacle (`planeZ`, grid modes);
// sample points at or above every obstacle (`points`, points mode).
std::vector<std::string> SceneWarnings(const std::string& sceneName, const Bounds& bounds, bool unitGiven,
                                       const double* planeZ, const PointSet* points);

}  // namespace zenora::tool

#endif
