#ifndef ZENORA_GEOMETRY_ZENORA_SUN_BINS_H
#define ZENORA_GEOMETRY_ZENORA_SUN_BINS_H

// Triangles binned for one sun direction. Every shadow ray of a time step
// is parallel, so each triangle is projected along the sun direction onto
// the plane z = 0 and entered in the cells of a uniform grid that its
// projection covers; a sample then meets only the triangles of the cells
// around its own projection.
//
// Why that is exact: the shadow test's projection filter asks whether the
// origin lies inside the triangle of the vertices' values
// X = (x - P.x) - ((z - P.z) / D.z) D.x and the same for Y. In exact
// arithmetic X equals (x - z t) - (P.x - P.z t) with t = D.x / D.z, so a
// triangle can pass only if P's projection lies in the triangle's
// projection, up to the rounding of both sides (bounded as in
// <zenora/bvh.h>). The grid is turned to the shadows' direction, where the
// long shadows of walls have tight boxes; a box widened by that rounding
// (and the turn's) holds every point that can pass. Cells come from one
// monotone function of each coordinate, so overlapping ranges always share
// a cell. Triangles with a non-finite coordinate, or covering too
// many cells, are tested for every sample. The exact per-triangle test
// decides every candidate, so the answer is JudgeRayBlockedBySoup's.
//
// Traversal is plain loops over arrays, for host and device.

#include <zenora/bvh.h>
#include <zenora/ray_triangle.h>

#include <cstdint>

namespace zenora::geom {

struct SunBinsView {
  Vec3 towardSun;    // the direction the bins were built for; others scan
  int32_t usable;    // 0: D.z <= 0 or slopes not finite; every sample scans
  double tx, ty;     // D.x / D.z, D.y / D.z
  double cosine, sine;  // direction of the shadows in the plane: (tx, ty) normalised
  double originAlong, originAcross;
  double inverseCellAlong, inverseCellAcross;  // cells per unit of projected length
  int32_t columns, rows;
  const int32_t* cellStart;      // columns * rows + 1 offsets into cellTriangles
  const int32_t* cellTriangles;  // triangle indices, ascending within a cell
  const int32_t* everywhere;     // tested for every sample
  int32_t everywhereCount;
  int32_t triangleCount;
};

namespace sun_bins_detail {

// The cell of a projected coordinate, clamped to [0, cells - 1]. Monotone
// in the coordinate, so build and query agree on overlaps.
ZENORA_HD inline int CellOf(double coordinate, double origin, double inverseCell, int cells) {
  const double position = (coordinate - origin) * inverseCell;
  if (!(position >= 0)) {
    return 0;
  }
  if (position >= cells - 1) {
    return cells - 1;
  }
  return static_cast<int>(position);
}

// How far a turned projection may be off, for points of magnitude up to
// `magnitude`: the hierarchy's line-filter bound for both axes, twice over
// for the turn.
ZENORA_HD inline double ProjectionWidening(double magnitude, double tx, double ty) {
  return 2 * bvh_detail::kLineRelative * magnitude * (2 + fabs(tx) + fabs(ty)) +
         bvh_detail::kLineAbsolute;
}

// P (or a vertex) projected along the sun onto z = 0 and turned so the
// first coordinate runs along the shadows.
ZENORA_HD inline void Project(const SunBinsView& bins, Vec3 v, double* along, double* across) {
  const double x = v.x - v.z * bins.tx;
  const double y = v.y - v.z * bins.ty;
  *along = x * bins.cosine + y * bins.sine;
  *across = y * bins.cosine - x * bins.sine;
}

}  // namespace sun_bins_detail

// JudgeRayBlockedBySoup for a sample of the bins' time step: the same answer
// for any input (a different direction, or an unusable step, scans).
ZENORA_HD inline bool JudgeRayBlockedBySunBins(const SunBinsView& bins,
                                               const TriangleSoupView& soup, Vec3 p,
                                               Vec3 towardSun, double halfLength, int skipIndex,
                                               double fractionLimit) {
  const bool sameDirection = towardSun.x == bins.towardSun.x &&
                             towardSun.y == bins.towardSun.y && towardSun.z == bins.towardSun.z;
  double along = 0;
  double across = 0;
  sun_bins_detail::Project(bins, p, &along, &across);
  const double widen =
      sun_bins_detail::ProjectionWidening(bvh_detail::AbsMax(p), bins.tx, bins.ty);
  if (!bins.usable || !sameDirection || !bvh_detail::IsFinite(along + widen) ||
      !bvh_detail::IsFinite(across + widen)) {
    return JudgeRayBlockedBySoup(soup, bins.triangleCount, p, towardSun, halfLength, skipIndex,
                                 fractionLimit);
  }
  for (int k = 0; k < bins.everywhereCount; ++k) {
    const int index = bins.everywhere[k];
    if (index != skipIndex &&
        bvh_detail::JudgeSoupTriangle(soup, index, p, towardSun, halfLength, fractionLimit)) {
      return true;
    }
  }
  const int column0 = sun_bins_detail::CellOf(along - widen, bins.originAlong,
                                              bins.inverseCellAlong, bins.columns);
  const int column1 = sun_bins_detail::CellOf(along + widen, bins.originAlong,
                                              bins.inverseCellAlong, bins.columns);
  const int row0 = sun_bins_detail::CellOf(across - widen, bins.originAcross,
                                           bins.inverseCellAcross, bins.rows);
  const int row1 = sun_bins_detail::CellOf(across + widen, bins.originAcross,
                                           bins.inverseCellAcross, bins.rows);
  // Usually one cell; a projection on a cell border reads its neighbours
  // too, and a triangle in both is simply tested twice.
  for (int row = row0; row <= row1; ++row) {
    for (int column = column0; column <= column1; ++column) {
      const int cell = row * bins.columns + column;
      for (int k = bins.cellStart[cell]; k < bins.cellStart[cell + 1]; ++k) {
        const int index = bins.cellTriangles[k];
        if (index != skipIndex &&
            bvh_detail::JudgeSoupTriangle(soup, index, p, towardSun, halfLength, fractionLimit)) {
          return true;
        }
      }
    }
  }
  return false;
}

}  // namespace zenora::geom

#endif
