#ifndef ZENORA_GEOM_POINT_2D_H
#define ZENORA_GEOM_POINT_2D_H

// Planar point-in-triangle tests: the crossing test every other test ends
// in, and the grid's judgement of points against shadow triangles.
// The order of operations is part of the result: see <zenora/ray_triangle.h>.

#include <cmath>

#include <zenora/host_device.h>

namespace zenora::geom {

// Planar crossing test; vertices relative to the test point, h horizontal, v vertical.
// True when the origin lies strictly inside the triangle. An edge takes part
// when exactly one of its ends has v < 0 (an end with v == 0 counts with the
// non-negative side), so a vertex on the line v == 0 is counted once and the
// bounding test always leaves exactly two intercepts. A point on an edge or at
// a vertex gives an intercept of 0 and is outside.
ZENORA_HD inline bool JudgeOriginInTriangle2D(double h1, double v1, double h2, double v2,
                                              double h3, double v3) {
  const bool spansH = (h1 > 0 || h2 > 0 || h3 > 0) && (h1 < 0 || h2 < 0 || h3 < 0);
  const bool spansV = (v1 > 0 || v2 > 0 || v3 > 0) && (v1 < 0 || v2 < 0 || v3 < 0);
  if (!spansH || !spansV) {
    return false;
  }
  const double edgeH[4] = {h1, h2, h3, h1};
  const double edgeV[4] = {v1, v2, v3, v1};
  double intercept[2] = {0, 0};
  int interceptCount = 0;
  for (int edge = 0; edge < 3 && interceptCount < 2; ++edge) {
    const double ha = edgeH[edge];
    const double va = edgeV[edge];
    const double hb = edgeH[edge + 1];
    const double vb = edgeV[edge + 1];
    if ((va < 0) == (vb < 0)) {
      continue;
    }
    // Exactly one end is negative, so the divisor is never zero.
    const double offset = (fabs(va) / fabs(va - vb)) * fabs(ha - hb);
    intercept[interceptCount++] = (hb > ha) ? ha + offset : ha - offset;
  }
  return (intercept[0] > 0 && intercept[1] < 0) || (intercept[0] < 0 && intercept[1] > 0);
}

// Grid judgement of point (px, py) against one shadow triangle (x-y only).
ZENORA_HD inline bool JudgePointInShadowTriangle(double px, double py, double x1, double y1,
                                                 double x2, double y2, double x3, double y3) {
  return JudgeOriginInTriangle2D(x1 - px, y1 - py, x2 - px, y2 - py, x3 - px, y3 - py);
}

// Index of the first shadow triangle 0 .. count-1 that contains (px, py),
// tested in index order; -1 when none does (or count <= 0).
ZENORA_HD inline int FindShadowContaining(double px, double py, int count, const double* x1,
                                          const double* y1, const double* x2, const double* y2,
                                          const double* x3, const double* y3) {
  for (int index = 0; index < count; ++index) {
    if (JudgePointInShadowTriangle(px, py, x1[index], y1[index], x2[index], y2[index],
                                   x3[index], y3[index])) {
      return index;
    }
  }
  return -1;
}

// True when some shadow triangle 0 .. count-1 contains (px, py).
// *rememberedTriangle (start it at 0) is tried first and updated to the
// triangle found by the scan; it changes the order of tests, not the answer.
ZENORA_HD inline bool JudgePointInShadows(double px, double py, int count, const double* x1,
                                          const double* y1, const double* x2, const double* y2,
                                          const double* x3, const double* y3,
                                          int* rememberedTriangle) {
  if (count <= 0) {
    return false;
  }
  const int remembered = *rememberedTriangle;
  if (remembered >= 0 && remembered < count &&
      JudgePointInShadowTriangle(px, py, x1[remembered], y1[remembered], x2[remembered],
                                 y2[remembered], x3[remembered], y3[remembered])) {
    return true;
  }
  const int found = FindShadowContaining(px, py, count, x1, y1, x2, y2, x3, y3);
  if (found < 0) {
    return false;
  }
  *rememberedTriangle = found;
  return true;
}

}  // namespace zenora::geom

#endif
