#ifndef ZENORA_GEOMETRY_ZENORA_SUN_BINS_BUILD_H
#define ZENORA_GEOMETRY_ZENORA_SUN_BINS_BUILD_H

// Host-side binning of a soup for one sun direction (<zenora/sun_bins.h>).
// Built once per time step; View() points at the host arrays.

#include <zenora/sun_bins.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zenora::geom {

struct SunBins {
  SunBinsView header{};  // everything but the array pointers
  std::vector<int32_t> cellStart;
  std::vector<int32_t> cellTriangles;
  std::vector<int32_t> everywhere;

  SunBinsView View() const {
    SunBinsView view = header;
    view.cellStart = cellStart.data();
    view.cellTriangles = cellTriangles.data();
    view.everywhere = everywhere.data();
    view.everywhereCount = static_cast<int32_t>(everywhere.size());
    return view;
  }

  std::size_t Bytes() const {
    return (cellStart.size() + cellTriangles.size() + everywhere.size()) * sizeof(int32_t);
  }
};

// Bins triangles 0 .. count-1 for the direction towardSun.
SunBins BuildSunBins(const TriangleSoupView& soup, int count, Vec3 towardSun);

}  // namespace zenora::geom

#endif
