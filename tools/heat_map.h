#ifndef ZENORA_TOOLS_HEAT_MAP_H
#define ZENORA_TOOLS_HEAT_MAP_H

// The grid-mode picture: one coloured cell per grid sample (colours from the
// solar core's ramps), obstacle footprints filled grey and outlined, a
// legend bar with its scale, a scale bar and a north arrow. The image is
// drawn in model coordinates with +y up.

#include <cstdint>
#include <string>
#include <vector>

#include <zenora/analysis/study.h>
#include "image.h"

namespace zenora::tool {

using namespace zenora::analysis;

struct HeatMapRequest {
  const GridSpec* grid = nullptr;
  const std::vector<double>* minutes = nullptr;  // per grid sample
  const std::vector<uint8_t>* insideSolid = nullptr;  // per grid sample, optional: drawn as building
  const TriangleSoup* obstacles = nullptr;       // what stands above the grid plane
  double legendMin = 0;                          // minutes
  double legendMax = 0;                          // minutes
  int ramp = 1;
  double northDegrees = 0;
  std::vector<std::string> titleLines;
};

Image RenderHeatMap(const HeatMapRequest& request);

}  // namespace zenora::tool

#endif
