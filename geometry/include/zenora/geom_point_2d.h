#ifndef ZENORA_GEOM_POINT_2D_H
#define ZENORA_GEOM_POINT_2D_H

// Planar point-in-triangle tests: the crossing test every other test ends
// in, and the grid's judgement of points against shadow triangles.
// The order of operations is part of the result: see <zenora/ray_triangle.h>.

#include <cmath>

#include <zenora/host_device.h>

namespace zenora::geom {

// Where the edge from (ha, va) to (hb, vb) meets v = 0, for an edge with
// exactly one end negative (the divisor is then never zero).
// ha - offset is ha + (-1 * offset) exactly; the sign comes from a table so
// that no branch decides it.
ZENORA_HD inline double EdgeIntercept(double ha, double va, double hb, double vb) {
  const double offset = (fabs(va) / fabs(va - vb)) * fabs(ha - hb);
  const double towards[2] = {-1.0, 1.0};
  return ha + towards[hb > ha] * offset;
}

// Planar crossing test; vertices relative to the test point, h horizontal, v vertical.
// True when the origin lies strictly inside the triangle. An edge takes part
// when exactly one of its ends has v < 0 (an end with v == 0 counts with the
// non-negative side), so a vertex on the line v == 0 is counted once and the
// bounding test always leaves exactly two intercepts. A point on an edge or at
// a vertex gives an intercept of 0 and is outside.
ZENORA_HD inline bool JudgeOriginInTriangle2D(double h1, double v1, double h2, double v2,
                                              double h3, double v3) {
  // Written without short cuts: culled traversals run this on a few
  // triangles a ray whose answers follow no pattern, and branches the
  // predictor cannot learn cost more than the arithmetic they would save.
  const bool spansH = ((h1 > 0) | (h2 > 0) | (h3 > 0)) & ((h1 < 0) | (h2 < 0) | (h3 < 0));
  const bool spansV = ((v1 > 0) | (v2 > 0) | (v3 > 0)) & ((v1 < 0) | (v2 < 0) | (v3 < 0));
  if (!(spansH & spansV)) {
    return false;
  }
  // Exactly two edges have one end with v < 0. Each edge's intercept is
  // computed (one that does not cross may come out NaN and is not used);
  // the first and second crossing edges in edge order are kept.
  const bool cross12 = (v1 < 0) != (v2 < 0);
  const bool cross23 = (v2 < 0) != (v3 < 0);
  const double at[3] = {EdgeIntercept(h1, v1, h2, v2), EdgeIntercept(h2, v2, h3, v3),
                        EdgeIntercept(h3, v3, h1, v1)};
  const double first = at[!cross12];
  const double second = at[2 - (cross12 & cross23)];
  return ((first > 0) & (second < 0)) | ((first < 0) & (second > 0));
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
