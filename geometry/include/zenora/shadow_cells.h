#ifndef ZENORA_GEOMETRY_ZENORA_SHADOW_CELLS_H
#define ZENORA_GEOMETRY_ZENORA_SHADOW_CELLS_H

// Shadow triangles of one time step binned on the grid plane, so that a grid
// point is judged only against the shadows of its own cell.
//
// Why that is exact: JudgePointInShadowTriangle accepts a point only when
// some vertex lies strictly on each side of it in x and in y. x - px > 0
// holds exactly when x > px (a difference of doubles is 0 only for equal
// ones, and NaN fails both), so an accepted point lies strictly inside the
// box of the shadow's non-NaN coordinates. Cells come from one monotone
// function of each coordinate, so the cell of such a point lies within the
// cells of the box. Shadows whose box misses the box of the grid points, or
// has no non-NaN coordinate on an axis, cannot hold a point and are left
// out; shadows covering many cells sit in one extra list that every point
// reads. The exact test decides every candidate; which shadow of a point is
// tested first changes nothing, since only whether one holds it counts.
//
// Plain loops over arrays, for host and device.

#include <math.h>

#include <cstdint>

#include <zenora/geom_point_2d.h>
#include <zenora/host_device.h>
#include <zenora/sun_bins.h>

namespace zenora::geom {

// The cell grid over the grid points' box, fixed at set-up.
struct ShadowCellGrid {
  double originX, originY;            // the points' lowest x and y
  double inverseCellX, inverseCellY;  // cells per unit; 0 with one column (row)
  double lowX, highX, lowY, highY;    // the finite points' box
  int32_t columns, rows;
  // A shadow covering more cells than this goes into the extra list.
  int32_t spreadLimit;

  // Cells of the grid proper; the extra list is cell CellCount().
  ZENORA_HD int32_t CellCount() const { return columns * rows; }
};

// The cells a shadow covers, [column0, column1] x [row0, row1]; empty when
// column0 > column1. The extra list is row `rows`, column 0.
struct ShadowCellRange {
  int32_t column0, column1, row0, row1;
};

namespace shadow_cells_detail {

ZENORA_HD inline void BoundsIgnoringNaN(double a, double b, double c, double* low,
                                        double* high) {
  double lo = HUGE_VAL;
  double hi = -HUGE_VAL;
  // A NaN fails every comparison, so it never becomes a bound.
  if (a < lo) lo = a;
  if (b < lo) lo = b;
  if (c < lo) lo = c;
  if (a > hi) hi = a;
  if (b > hi) hi = b;
  if (c > hi) hi = c;
  *low = lo;
  *high = hi;
}

}  // namespace shadow_cells_detail

ZENORA_HD inline ShadowCellRange ShadowCellsOf(const ShadowCellGrid& grid, double x1, double y1,
                                               double x2, double y2, double x3, double y3) {
  double loX = 0;
  double hiX = 0;
  double loY = 0;
  double hiY = 0;
  shadow_cells_detail::BoundsIgnoringNaN(x1, x2, x3, &loX, &hiX);
  shadow_cells_detail::BoundsIgnoringNaN(y1, y2, y3, &loY, &hiY);
  // A point strictly inside needs loX < px < hiX with px in [lowX, highX].
  if (!(hiX > grid.lowX) || !(loX < grid.highX) || !(hiY > grid.lowY) ||
      !(loY < grid.highY)) {
    return ShadowCellRange{1, 0, 1, 0};
  }
  ShadowCellRange range;
  range.column0 = sun_bins_detail::CellOf(loX, grid.originX, grid.inverseCellX, grid.columns);
  range.column1 = sun_bins_detail::CellOf(hiX, grid.originX, grid.inverseCellX, grid.columns);
  range.row0 = sun_bins_detail::CellOf(loY, grid.originY, grid.inverseCellY, grid.rows);
  range.row1 = sun_bins_detail::CellOf(hiY, grid.originY, grid.inverseCellY, grid.rows);
  const int64_t spread = static_cast<int64_t>(range.column1 - range.column0 + 1) *
                         static_cast<int64_t>(range.row1 - range.row0 + 1);
  if (spread > grid.spreadLimit) {
    return ShadowCellRange{0, 0, grid.rows, grid.rows};
  }
  return range;
}

// The cell of a grid point (any point: a non-finite one is never inside a
// shadow, so its cell does not matter).
ZENORA_HD inline int32_t PointCell(const ShadowCellGrid& grid, double px, double py) {
  const int column = sun_bins_detail::CellOf(px, grid.originX, grid.inverseCellX, grid.columns);
  const int row = sun_bins_detail::CellOf(py, grid.originY, grid.inverseCellY, grid.rows);
  return row * grid.columns + column;
}

// Whether some shadow of the step holds (px, py): the answer of
// FindShadowContaining(...) >= 0 over every shadow. cellStart has
// CellCount() + 2 entries: cell c's shadows are cellShadows[cellStart[c],
// cellStart[c + 1]), the extra list is cell CellCount().
ZENORA_HD inline bool JudgePointInShadowCells(const ShadowCellGrid& grid,
                                              const int32_t* cellStart,
                                              const int32_t* cellShadows, double px, double py,
                                              const double* x1, const double* y1,
                                              const double* x2, const double* y2,
                                              const double* x3, const double* y3) {
  const int32_t cells[2] = {grid.CellCount(), PointCell(grid, px, py)};
  for (int k = 0; k < 2; ++k) {
    for (int32_t entry = cellStart[cells[k]]; entry < cellStart[cells[k] + 1]; ++entry) {
      const int32_t index = cellShadows[entry];
      if (JudgePointInShadowTriangle(px, py, x1[index], y1[index], x2[index], y2[index],
                                     x3[index], y3[index])) {
        return true;
      }
    }
  }
  return false;
}

// The grid over the finite points among pointCount: about four points a
// cell, cells as near square as the box allows. Host only.
inline ShadowCellGrid MakeShadowCellGrid(const double* pointX, const double* pointY,
                                         int pointCount) {
  ShadowCellGrid grid{};
  grid.lowX = HUGE_VAL;
  grid.highX = -HUGE_VAL;
  grid.lowY = HUGE_VAL;
  grid.highY = -HUGE_VAL;
  for (int point = 0; point < pointCount; ++point) {
    const double x = pointX[point];
    const double y = pointY[point];
    if (!bvh_detail::IsFinite(x) || !bvh_detail::IsFinite(y)) {
      continue;
    }
    grid.lowX = x < grid.lowX ? x : grid.lowX;
    grid.highX = x > grid.highX ? x : grid.highX;
    grid.lowY = y < grid.lowY ? y : grid.lowY;
    grid.highY = y > grid.highY ? y : grid.highY;
  }
  grid.columns = 1;
  grid.rows = 1;
  const double width = grid.highX - grid.lowX;
  const double height = grid.highY - grid.lowY;
  // At most about four points a cell, and at most 2^22 cells.
  const double target = pointCount / 4.0 < (1 << 22) ? pointCount / 4.0 : (1 << 22);
  const double cells = target < 1 ? 1 : target;
  const bool wide = width > 0 && bvh_detail::IsFinite(width);
  const bool tall = height > 0 && bvh_detail::IsFinite(height);
  const auto clamp = [](double value, double limit) {
    return value < 1 ? 1 : (value > limit ? static_cast<int32_t>(limit) : static_cast<int32_t>(value));
  };
  if (wide && tall) {
    // Square cells: the side from the roots, so tiny extents do not underflow.
    const double side = sqrt(width) * sqrt(height) / sqrt(cells);
    grid.columns = clamp(width / side, cells < 4096 ? cells : 4096);
    const double rowsLeft = cells / grid.columns;
    grid.rows = clamp(height / side, rowsLeft < 4096 ? rowsLeft : 4096);
  } else if (wide) {
    grid.columns = clamp(cells, 4096);
  } else if (tall) {
    grid.rows = clamp(cells, 4096);
  }
  grid.originX = grid.columns > 1 ? grid.lowX : 0;
  grid.originY = grid.rows > 1 ? grid.lowY : 0;
  grid.inverseCellX = grid.columns > 1 ? grid.columns / width : 0;
  grid.inverseCellY = grid.rows > 1 ? grid.rows / height : 0;
  grid.spreadLimit = grid.CellCount() / 8 + 16;
  return grid;
}

}  // namespace zenora::geom

#endif
