// Binning of a soup along one sun direction: projected, turned boxes, a
// uniform grid sized from the boxes, then a counting sort into the cells.
#include <zenora/sun_bins_build.h>

#include "culling_parallel.h"


#include <algorithm>
#include <cmath>

namespace zenora::geom {
namespace {

// A triangle whose projection covers more cells goes to the list tested by
// every sample: the low sun stretches walls into long shadows.
constexpr int64_t kMaxCellsPerTriangle = 1024;
constexpr double kCellsPerMedianTriangle = 0.5;
constexpr int kMaxCellsPerSide = 4096;

struct Projected {
  double lo[2];
  double hi[2];
  bool finite;
};

struct Reduction {
  double lo[2] = {INFINITY, INFINITY};
  double hi[2] = {-INFINITY, -INFINITY};
  double extentSum = 0;
  double magnitude = 0;
  int finiteCount = 0;
};

}  // namespace

SunBins BuildSunBins(const TriangleSoupView& soup, int count, Vec3 towardSun) {
  SunBins bins;
  SunBinsView& header = bins.header;
  header.towardSun = towardSun;
  header.triangleCount = count > 0 ? count : 0;
  header.tx = towardSun.x / towardSun.z;
  header.ty = towardSun.y / towardSun.z;
  header.usable = towardSun.z > 0 && std::isfinite(header.tx) && std::isfinite(header.ty);
  header.columns = 1;
  header.rows = 1;
  header.inverseCellAlong = 0;
  header.inverseCellAcross = 0;
  const double slope = std::sqrt(header.tx * header.tx + header.ty * header.ty);
  header.cosine = slope > 0 ? header.tx / slope : 1.0;
  header.sine = slope > 0 ? header.ty / slope : 0.0;
  if (!std::isfinite(header.cosine) || !std::isfinite(header.sine)) {
    header.usable = 0;
  }
  bins.cellStart = {0, 0};
  if (count <= 0 || !header.usable) {
    header.usable = 0;
    return bins;
  }
  const double magnitude = culling_parallel::Reduce(
      culling_parallel::Range<int>(0, count, 8192), 0.0,
      [&](const culling_parallel::Range<int>& range, double largest) {
        for (int i = range.begin(); i < range.end(); ++i) {
          for (const double value : {soup.x1[i], soup.y1[i], soup.z1[i], soup.x2[i], soup.y2[i],
                                     soup.z2[i], soup.x3[i], soup.y3[i], soup.z3[i]}) {
            if (std::isfinite(value)) {
              largest = std::max(largest, std::fabs(value));
            }
          }
        }
        return largest;
      },
      [](double a, double b) { return std::max(a, b); });
  // Widening of each projected box for vertices up to `magnitude`; the
  // query adds its own for the sample.
  const double widenBoth = sun_bins_detail::ProjectionWidening(magnitude, header.tx, header.ty);
  const double widen[2] = {widenBoth, widenBoth};
  std::vector<Projected> projected(static_cast<std::size_t>(count));
  const Reduction total = culling_parallel::Reduce(
      culling_parallel::Range<int>(0, count, 8192), Reduction{},
      [&](const culling_parallel::Range<int>& range, Reduction partial) {
        for (int i = range.begin(); i < range.end(); ++i) {
          const Vec3 vertices[3] = {{soup.x1[i], soup.y1[i], soup.z1[i]},
                                    {soup.x2[i], soup.y2[i], soup.z2[i]},
                                    {soup.x3[i], soup.y3[i], soup.z3[i]}};
          Projected& box = projected[i];
          box.lo[0] = box.lo[1] = INFINITY;
          box.hi[0] = box.hi[1] = -INFINITY;
          box.finite = true;
          for (const Vec3& v : vertices) {
            double along[2];
            sun_bins_detail::Project(header, v, &along[0], &along[1]);
            for (int axis = 0; axis < 2; ++axis) {
              box.finite = box.finite && std::isfinite(along[axis]);
              box.lo[axis] = std::min(box.lo[axis], along[axis]);
              box.hi[axis] = std::max(box.hi[axis], along[axis]);
            }
          }
          if (!box.finite) {
            continue;
          }
          for (int axis = 0; axis < 2; ++axis) {
            box.lo[axis] -= widen[axis];
            box.hi[axis] += widen[axis];
            partial.lo[axis] = std::min(partial.lo[axis], box.lo[axis]);
            partial.hi[axis] = std::max(partial.hi[axis], box.hi[axis]);
          }
          partial.extentSum += box.hi[0] - box.lo[0];
          ++partial.finiteCount;
        }
        return partial;
      },
      [](Reduction a, const Reduction& b) {
        for (int axis = 0; axis < 2; ++axis) {
          a.lo[axis] = std::min(a.lo[axis], b.lo[axis]);
          a.hi[axis] = std::max(a.hi[axis], b.hi[axis]);
        }
        a.extentSum += b.extentSum;
        a.finiteCount += b.finiteCount;
        return a;
      });
  // Cells about as long and as wide as the median projected triangle (the
  // long shadows of a low sun would make a mean too coarse), within limits.
  if (total.finiteCount > 0) {
    const double span[2] = {total.hi[0] - total.lo[0], total.hi[1] - total.lo[1]};
    const double sideLimit = std::sqrt(4.0 * count + 16);
    double cell[2];
    for (int axis = 0; axis < 2; ++axis) {
      std::vector<double> extents;
      extents.reserve(static_cast<std::size_t>(total.finiteCount));
      for (const Projected& box : projected) {
        if (box.finite) {
          extents.push_back(box.hi[axis] - box.lo[axis]);
        }
      }
      std::nth_element(extents.begin(), extents.begin() + extents.size() / 2, extents.end());
      cell[axis] = kCellsPerMedianTriangle * extents[extents.size() / 2];
      cell[axis] = std::max({cell[axis], span[axis] / kMaxCellsPerSide, span[axis] / sideLimit});
      if (!(cell[axis] > 0) || !std::isfinite(cell[axis])) {
        cell[axis] = span[axis] > 0 && std::isfinite(span[axis]) ? span[axis] : 1;
      }
    }
    header.originAlong = total.lo[0];
    header.originAcross = total.lo[1];
    header.inverseCellAlong = 1 / cell[0];
    header.inverseCellAcross = 1 / cell[1];
    header.columns = std::clamp(static_cast<int>(span[0] / cell[0]) + 1, 1, kMaxCellsPerSide);
    header.rows = std::clamp(static_cast<int>(span[1] / cell[1]) + 1, 1, kMaxCellsPerSide);
    // A non-finite scale puts every coordinate in cell 0: still exact.
    if (!std::isfinite(header.inverseCellAlong)) {
      header.inverseCellAlong = 0;
    }
    if (!std::isfinite(header.inverseCellAcross)) {
      header.inverseCellAcross = 0;
    }
  }
  const int cells = header.columns * header.rows;
  struct Span {
    int column0, column1, row0, row1;
  };
  std::vector<Span> spans(static_cast<std::size_t>(count));
  std::vector<int32_t> cellCount(static_cast<std::size_t>(cells) + 1, 0);
  for (int i = 0; i < count; ++i) {
    const Projected& box = projected[i];
    Span& span = spans[i];
    span = {0, -1, 0, -1};
    if (box.finite) {
      span.column0 = sun_bins_detail::CellOf(box.lo[0], header.originAlong,
                                             header.inverseCellAlong, header.columns);
      span.column1 = sun_bins_detail::CellOf(box.hi[0], header.originAlong,
                                             header.inverseCellAlong, header.columns);
      span.row0 = sun_bins_detail::CellOf(box.lo[1], header.originAcross,
                                          header.inverseCellAcross, header.rows);
      span.row1 = sun_bins_detail::CellOf(box.hi[1], header.originAcross,
                                          header.inverseCellAcross, header.rows);
    }
    const int64_t covered = static_cast<int64_t>(span.column1 - span.column0 + 1) *
                            static_cast<int64_t>(span.row1 - span.row0 + 1);
    if (!box.finite || covered > kMaxCellsPerTriangle) {
      bins.everywhere.push_back(i);
      span = {0, -1, 0, -1};
      continue;
    }
    for (int row = span.row0; row <= span.row1; ++row) {
      for (int column = span.column0; column <= span.column1; ++column) {
        ++cellCount[static_cast<std::size_t>(row) * header.columns + column + 1];
      }
    }
  }
  bins.cellStart.assign(static_cast<std::size_t>(cells) + 1, 0);
  for (int cellIndex = 0; cellIndex < cells; ++cellIndex) {
    bins.cellStart[cellIndex + 1] = bins.cellStart[cellIndex] + cellCount[cellIndex + 1];
  }
  bins.cellTriangles.resize(static_cast<std::size_t>(bins.cellStart[cells]));
  std::vector<int32_t> fill(bins.cellStart.begin(), bins.cellStart.end() - 1);
  // In index order, so each cell lists its triangles ascending.
  for (int i = 0; i < count; ++i) {
    const Span& span = spans[i];
    for (int row = span.row0; row <= span.row1; ++row) {
      for (int column = span.column0; column <= span.column1; ++column) {
        bins.cellTriangles[fill[static_cast<std::size_t>(row) * header.columns + column]++] = i;
      }
    }
  }
  return bins;
}

}  // namespace zenora::geom
