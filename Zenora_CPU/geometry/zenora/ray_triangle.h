#ifndef ZENORA_GEOMETRY_ZENORA_RAY_TRIANGLE_H
#define ZENORA_GEOMETRY_ZENORA_RAY_TRIANGLE_H

// Ray-triangle building blocks shared by the CPU library and the GPU kernels.
//
// Everything here is a pure function: no state, no allocation, no exceptions,
// no containers, and only math calls that exist on host and device. The CPU
// exports and the kernels call exactly these, so both run the same sequence
// of operations. The tests compare against zero, so the order of every
// floating-point operation below is deliberate: do not reassociate, do not
// replace a multiplication by a reciprocal with a division, and build host
// code without contraction (-ffp-contract=off). Under nvcc, -fmad=false
// keeps products unfused; the device's acos, sin and cos may still differ
// from the host's in the last bit, so real-GPU results can differ from the
// CPU's only within rounding distance of a decision.

#include <cmath>

#if defined(__CUDACC__)
#define ZENORA_HD __host__ __device__
#else
#define ZENORA_HD
#endif

namespace zenora::geom {

struct Vec3 {
  double x, y, z;
};

// 2*pi as a literal so host and device use the same bits.
constexpr double kTwoPi = 6.283185307179586;
// A sample point ignores crossings within 0.002 L of itself on the sun side.
constexpr double kPointFractionLimit = 0.499;
// A face centre is blocked by any crossing strictly on its sun side.
constexpr double kFaceCentreFractionLimit = 0.5;

// Polar angle of (a, b) in [0, 2pi); NaN for (0, 0).
// Normalised by multiplying with the reciprocal of the length, never by a
// division, because the callers' zero tests depend on those exact bits.
ZENORA_HD inline double PolarAngle(double a, double b) {
  const double length = sqrt(a * a + b * b);
  const double reciprocal = 1.0 / length;
  double theta = acos(a * reciprocal);
  if (b * reciprocal < 0) {
    theta = kTwoPi - acos(a * reciprocal);
  }
  return theta;
}

// Turns (a, b) back by phi: (cos(theta - phi) r, sin(theta - phi) r); (0,0) when r == 0.
// The exact zero test keeps the origin at the origin instead of NaN.
ZENORA_HD inline void TurnBack(double a, double b, double phi, double* outA, double* outB) {
  const double length = sqrt(a * a + b * b);
  if (length == 0) {
    *outA = 0;
    *outB = 0;
    return;
  }
  const double theta = PolarAngle(a, b);
  *outA = cos(theta - phi) * length;
  *outB = sin(theta - phi) * length;
}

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

// Rotates (x, y, z) in place by alpha, beta; returns gamma.
// The result is (x'', t, 0): turning (y', z') back by its own angle gives
// exactly (t, 0), so it is written directly.
ZENORA_HD inline double RotateToTriangleFrame(double alpha, double beta, double* x, double* y,
                                              double* z) {
  double turnedX = 0;
  double turnedY = 0;
  TurnBack(*x, *y, alpha, &turnedX, &turnedY);
  double frameX = 0;
  double turnedZ = 0;
  TurnBack(turnedX, *z, beta, &frameX, &turnedZ);
  // NaN when (y', z') is (0, 0): a collinear third vertex leaves no roll.
  const double gamma = PolarAngle(turnedY, turnedZ);
  const double radius = sqrt(turnedY * turnedY + turnedZ * turnedZ);
  *x = frameX;
  *y = (radius == 0) ? 0.0 : radius;
  *z = 0;
  return gamma;
}

// The rotation taking V1 to the origin, V1->V2 onto +x and V3 into the x-y
// plane with y >= 0. v2x is O (V2's frame x; its frame y is 0), (v3x, v3y) V3.
struct TriangleFrame {
  Vec3 origin;
  double alpha, beta, gamma;
  double v2x;
  double v3x, v3y;
};

ZENORA_HD inline TriangleFrame MakeTriangleFrame(Vec3 v1, Vec3 v2, Vec3 v3) {
  const Vec3 edge12 = {v2.x - v1.x, v2.y - v1.y, v2.z - v1.z};
  const Vec3 edge13 = {v3.x - v1.x, v3.y - v1.y, v3.z - v1.z};
  const double horizontal = sqrt(edge12.x * edge12.x + edge12.y * edge12.y);
  const double length = sqrt(horizontal * horizontal + edge12.z * edge12.z);
  // A vertical first edge has no azimuth; any azimuth gives a valid frame, and
  // 0 keeps the frame finite so a wall blocks whatever its vertex order. A
  // zero-length first edge, or a third vertex on the same vertical line (no
  // area), keeps its NaN and never reports inside.
  const bool verticalFirstEdge = horizontal == 0 && length != 0 &&
                                 (edge13.x != 0 || edge13.y != 0);
  const double alpha = verticalFirstEdge ? 0.0 : PolarAngle(edge12.x, edge12.y);
  const double beta = PolarAngle(horizontal, edge12.z);
  double x3 = edge13.x;
  double y3 = edge13.y;
  double z3 = edge13.z;
  const double gamma = RotateToTriangleFrame(alpha, beta, &x3, &y3, &z3);
  TriangleFrame frame;
  frame.origin = v1;
  frame.alpha = alpha;
  frame.beta = beta;
  frame.gamma = gamma;
  frame.v2x = length;
  frame.v3x = x3;
  frame.v3y = y3;
  return frame;
}

// Brings a world point into the triangle frame: shift, then three turns,
// each with its own zero test.
ZENORA_HD inline Vec3 ToTriangleFrame(const TriangleFrame& frame, Vec3 q) {
  const double qx = q.x - frame.origin.x;
  const double qy = q.y - frame.origin.y;
  const double qz = q.z - frame.origin.z;
  double x1 = 0;
  double y1 = 0;
  TurnBack(qx, qy, frame.alpha, &x1, &y1);
  double x2 = 0;
  double z1 = 0;
  TurnBack(x1, qz, frame.beta, &x2, &z1);
  double y2 = 0;
  double z2 = 0;
  TurnBack(y1, z1, frame.gamma, &y2, &z2);
  return Vec3{x2, y2, z2};
}

// 1 when the segment A-B (frame coordinates) crosses the triangle; fraction out.
// The fraction is measured from A. A segment moving away from the plane or
// parallel to it gives fraction 1.0 and 0. The fraction exceeds 1 when the
// crossing lies beyond B; every caller's limit rejects that.
ZENORA_HD inline unsigned char JudgeSegmentCrossTriangle(Vec3 a, Vec3 b, double v2x, double v2y,
                                                         double v3x, double v3y,
                                                         double* fraction) {
  if ((a.z > 0 && b.z > a.z) || (a.z < 0 && b.z < a.z) || (a.z - b.z == 0)) {
    *fraction = 1.0;
    return 0;
  }
  const double crossFraction = fabs(a.z) / fabs(a.z - b.z);
  const double crossX = (b.x > a.x) ? a.x + fabs(a.x - b.x) * crossFraction
                                    : a.x - fabs(a.x - b.x) * crossFraction;
  const double crossY = (b.y > a.y) ? a.y + fabs(a.y - b.y) * crossFraction
                                    : a.y - fabs(a.y - b.y) * crossFraction;
  *fraction = crossFraction;
  const bool inside = JudgeOriginInTriangle2D(0 - crossX, 0 - crossY, v2x - crossX,
                                              v2y - crossY, v3x - crossX, v3y - crossY);
  return inside ? 1 : 0;
}

// Sun-side end A = P + L D of a sample's ray (the product is rounded first).
ZENORA_HD inline Vec3 RaySunSideEnd(Vec3 p, Vec3 towardSun, double halfLength) {
  return Vec3{p.x + halfLength * towardSun.x, p.y + halfLength * towardSun.y,
              p.z + halfLength * towardSun.z};
}

// Far end B = P - L D of a sample's ray.
ZENORA_HD inline Vec3 RayFarEnd(Vec3 p, Vec3 towardSun, double halfLength) {
  return Vec3{p.x - halfLength * towardSun.x, p.y - halfLength * towardSun.y,
              p.z - halfLength * towardSun.z};
}

// True when some of the three values is below `upper` and some above `lower`
// (both strict): the bounding-range filter of the ray tests.
ZENORA_HD inline bool SpansRange(double c1, double c2, double c3, double lower, double upper) {
  return (c1 < upper || c2 < upper || c3 < upper) && (c1 > lower || c2 > lower || c3 > lower);
}

// The composite shadow test for sample P, sun direction D, half-length L.
// D must have D.z > 0. The cheap filters run first; only a triangle that
// reaches below P pays for the frame. fractionLimit: kPointFractionLimit for
// sample points, kFaceCentreFractionLimit for face centres.
ZENORA_HD inline bool JudgeRayBlockedByTriangle(Vec3 p, Vec3 towardSun, double halfLength,
                                                Vec3 v1, Vec3 v2, Vec3 v3,
                                                double fractionLimit) {
  if (!(v1.z > p.z || v2.z > p.z || v3.z > p.z)) {
    return false;
  }
  const Vec3 sunSide = RaySunSideEnd(p, towardSun, halfLength);
  // The ray between P and A must overlap the triangle's y and x ranges.
  if (towardSun.y < 0) {
    if (!SpansRange(v1.y, v2.y, v3.y, sunSide.y, p.y)) {
      return false;
    }
  } else if (!SpansRange(v1.y, v2.y, v3.y, p.y, sunSide.y)) {
    return false;
  }
  if (towardSun.x < 0) {
    if (!SpansRange(v1.x, v2.x, v3.x, sunSide.x, p.x)) {
      return false;
    }
  } else if (!SpansRange(v1.x, v2.x, v3.x, p.x, sunSide.x)) {
    return false;
  }
  // Does the line through P along D meet the triangle?
  const double s1 = (v1.z - p.z) / towardSun.z;
  const double s2 = (v2.z - p.z) / towardSun.z;
  const double s3 = (v3.z - p.z) / towardSun.z;
  if (!JudgeOriginInTriangle2D((v1.x - p.x) - s1 * towardSun.x, (v1.y - p.y) - s1 * towardSun.y,
                               (v2.x - p.x) - s2 * towardSun.x, (v2.y - p.y) - s2 * towardSun.y,
                               (v3.x - p.x) - s3 * towardSun.x,
                               (v3.y - p.y) - s3 * towardSun.y)) {
    return false;
  }
  // Wholly at or above P: the line meets it on the sun side, no tolerance.
  if (!(v1.z - p.z < 0 || v2.z - p.z < 0 || v3.z - p.z < 0)) {
    return true;
  }
  const TriangleFrame frame = MakeTriangleFrame(v1, v2, v3);
  const Vec3 sunSideInFrame = ToTriangleFrame(frame, sunSide);
  const Vec3 farInFrame = ToTriangleFrame(frame, RayFarEnd(p, towardSun, halfLength));
  double crossFraction = 1.0;
  const unsigned char inside = JudgeSegmentCrossTriangle(
      sunSideInFrame, farInFrame, frame.v2x, 0.0, frame.v3x, frame.v3y, &crossFraction);
  return inside == 1 && crossFraction < fractionLimit;
}

// The hit-face search's filter: some vertex strictly inside the ends' range
// along z, then y, then x, and the segment's line, projected along itself
// onto the plane z = e2.z, inside the triangle. A zero-length segment divides
// by zero in the projection; the NaN answers false.
ZENORA_HD inline bool JudgeSegmentLineInTriangle(Vec3 e1, Vec3 e2, Vec3 v1, Vec3 v2, Vec3 v3) {
  const double lowZ = (e1.z < e2.z) ? e1.z : e2.z;
  const double highZ = (e1.z < e2.z) ? e2.z : e1.z;
  if (!SpansRange(v1.z, v2.z, v3.z, lowZ, highZ)) {
    return false;
  }
  const double lowY = (e1.y < e2.y) ? e1.y : e2.y;
  const double highY = (e1.y < e2.y) ? e2.y : e1.y;
  if (!SpansRange(v1.y, v2.y, v3.y, lowY, highY)) {
    return false;
  }
  const double lowX = (e1.x < e2.x) ? e1.x : e2.x;
  const double highX = (e1.x < e2.x) ? e2.x : e1.x;
  if (!SpansRange(v1.x, v2.x, v3.x, lowX, highX)) {
    return false;
  }
  const double spanZ = e1.z - e2.z;
  const double s1 = (v1.z - e2.z) / spanZ;
  const double s2 = (v2.z - e2.z) / spanZ;
  const double s3 = (v3.z - e2.z) / spanZ;
  return JudgeOriginInTriangle2D(
      (v1.x - e2.x) - s1 * (e1.x - e2.x), (v1.y - e2.y) - s1 * (e1.y - e2.y),
      (v2.x - e2.x) - s2 * (e1.x - e2.x), (v2.y - e2.y) - s2 * (e1.y - e2.y),
      (v3.x - e2.x) - s3 * (e1.x - e2.x), (v3.y - e2.y) - s3 * (e1.y - e2.y));
}

// Filter of the hit-face search for a horizontal segment parallel to the
// horizontal axis V, U being the other horizontal axis. Every argument is
// given as (U, height, V) in the fields (x, y, z): the caller picks the axes.
// In those fields it is the filter of a sloping segment, run along V: the
// ranges on V, height and U, then the projection along V. The two ends
// share U and height, so the projection's products vanish and U', Z' are
// the vertex's offsets from the segment's line.
ZENORA_HD inline bool JudgeAxisSegmentInTriangle(Vec3 e1, Vec3 e2, Vec3 v1, Vec3 v2, Vec3 v3) {
  return JudgeSegmentLineInTriangle(e1, e2, v1, v2, v3);
}

// The hit-face search's step for one triangle: true when the segment from
// e1 to e2 crosses the triangle, with the crossing fraction from e1 in
// *fraction (1.0 when a filter rejects the triangle). No fraction limit.
ZENORA_HD inline bool HitTriangle(Vec3 a, Vec3 b, Vec3 v1, Vec3 v2, Vec3 v3, double* fraction) {
  *fraction = 1.0;
  if (a.z != b.z) {
    if (!JudgeSegmentLineInTriangle(a, b, v1, v2, v3)) {
      return false;
    }
  } else if (a.x == b.x) {
    // Parallel to y: U = x, V = y.
    if (!JudgeAxisSegmentInTriangle(Vec3{a.x, a.z, a.y}, Vec3{b.x, b.z, b.y},
                                    Vec3{v1.x, v1.z, v1.y}, Vec3{v2.x, v2.z, v2.y},
                                    Vec3{v3.x, v3.z, v3.y})) {
      return false;
    }
  } else if (a.y == b.y) {
    // Parallel to x: U = y, V = x.
    if (!JudgeAxisSegmentInTriangle(Vec3{a.y, a.z, a.x}, Vec3{b.y, b.z, b.x},
                                    Vec3{v1.y, v1.z, v1.x}, Vec3{v2.y, v2.z, v2.x},
                                    Vec3{v3.y, v3.z, v3.x})) {
      return false;
    }
  }
  // An oblique horizontal segment has no cheap filter and goes to the frame.
  const TriangleFrame frame = MakeTriangleFrame(v1, v2, v3);
  const Vec3 aInFrame = ToTriangleFrame(frame, a);
  const Vec3 bInFrame = ToTriangleFrame(frame, b);
  return JudgeSegmentCrossTriangle(aInFrame, bInFrame, frame.v2x, 0.0, frame.v3x, frame.v3y,
                                   fraction) == 1;
}

// Nine parallel coordinate arrays of a triangle soup (caller-owned; device
// pointers in a kernel). Triangle i is entry i of all nine.
struct TriangleSoupView {
  const double* x1;
  const double* y1;
  const double* z1;
  const double* x2;
  const double* y2;
  const double* z2;
  const double* x3;
  const double* y3;
  const double* z3;
};

ZENORA_HD inline void LoadTriangle(const TriangleSoupView& soup, int index, Vec3* v1, Vec3* v2,
                                   Vec3* v3) {
  *v1 = Vec3{soup.x1[index], soup.y1[index], soup.z1[index]};
  *v2 = Vec3{soup.x2[index], soup.y2[index], soup.z2[index]};
  *v3 = Vec3{soup.x3[index], soup.y3[index], soup.z3[index]};
}

// True when some triangle 0 .. count-1 other than skipIndex blocks the sun
// for P; stops at the first. skipIndex outside the range (e.g. -1) skips nothing.
ZENORA_HD inline bool JudgeRayBlockedBySoup(const TriangleSoupView& soup, int count, Vec3 p,
                                            Vec3 towardSun, double halfLength, int skipIndex,
                                            double fractionLimit) {
  for (int index = 0; index < count; ++index) {
    if (index == skipIndex) {
      continue;
    }
    Vec3 v1;
    Vec3 v2;
    Vec3 v3;
    LoadTriangle(soup, index, &v1, &v2, &v3);
    if (JudgeRayBlockedByTriangle(p, towardSun, halfLength, v1, v2, v3, fractionLimit)) {
      return true;
    }
  }
  return false;
}

// Keeps the nearer of the running best and triangle `index`'s crossing.
// Strictly nearer only, so the lower index wins a tie and a crossing at the
// far end (fraction 1.0) never replaces "no hit".
ZENORA_HD inline void UpdateNearestHit(Vec3 e1, Vec3 e2, Vec3 v1, Vec3 v2, Vec3 v3, int index,
                                       double* bestFraction, int* bestIndex) {
  double crossFraction = 1.0;
  if (HitTriangle(e1, e2, v1, v2, v3, &crossFraction) && crossFraction < *bestFraction) {
    *bestFraction = crossFraction;
    *bestIndex = index;
  }
}

// Nearest triangle met by the segment e1 -> e2: every triangle is tested.
// (1.0, -1) when none is met.
ZENORA_HD inline void FindNearestHit(const TriangleSoupView& soup, int count, Vec3 e1, Vec3 e2,
                                     double* fraction, int* triangleIndex) {
  double bestFraction = 1.0;
  int bestIndex = -1;
  for (int index = 0; index < count; ++index) {
    Vec3 v1;
    Vec3 v2;
    Vec3 v3;
    LoadTriangle(soup, index, &v1, &v2, &v3);
    UpdateNearestHit(e1, e2, v1, v2, v3, index, &bestFraction, &bestIndex);
  }
  *fraction = bestFraction;
  *triangleIndex = bestIndex;
}

// Moves a vertex along the sun direction onto the plane z = planeZ. A vertex
// already on the plane is copied bit for bit (no division by a tiny D.z);
// otherwise z is computed, equal to planeZ only up to rounding.
ZENORA_HD inline Vec3 ProjectVertexToPlane(Vec3 vertex, Vec3 towardSun, double planeZ) {
  if (vertex.z == planeZ) {
    return vertex;
  }
  const double along = (vertex.z - planeZ) / towardSun.z;
  return Vec3{vertex.x - along * towardSun.x, vertex.y - along * towardSun.y,
              vertex.z - along * towardSun.z};
}

// Grid judgement of point (px, py) against one shadow triangle (x-y only).
ZENORA_HD inline bool JudgePointInShadowTriangle(double px, double py, double x1, double y1,
                                                 double x2, double y2, double x3, double y3) {
  return JudgeOriginInTriangle2D(x1 - px, y1 - py, x2 - px, y2 - py, x3 - px, y3 - py);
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
  for (int index = 0; index < count; ++index) {
    if (JudgePointInShadowTriangle(px, py, x1[index], y1[index], x2[index], y2[index],
                                   x3[index], y3[index])) {
      *rememberedTriangle = index;
      return true;
    }
  }
  return false;
}

// Crossings of a triangle's edges with the plane z = planeZ, in edge order
// (V1V2, V2V3, V3V1): crossings[k] lies on the plane (z set to planeZ exactly)
// and aboveEnds[k] is the end of that edge strictly above the plane. Returns
// the number of records, at most 2. An edge whose ends are both above or
// both below is passed over. When one vertex lies on the plane and the
// other two on opposite sides, three edges qualify; the one joining the
// on-plane vertex to the vertex below has no end above and is dropped, so
// the two records kept are the on-plane vertex itself and the crossing of
// the opposite edge, both paired with the vertex above.
ZENORA_HD inline int ClipTriangleAtPlane(Vec3 v1, Vec3 v2, Vec3 v3, double planeZ,
                                         Vec3* crossings, Vec3* aboveEnds) {
  const Vec3 ends[4] = {v1, v2, v3, v1};
  int recordCount = 0;
  for (int edge = 0; edge < 3 && recordCount < 2; ++edge) {
    const Vec3 a = ends[edge];
    const Vec3 b = ends[edge + 1];
    if ((a.z > planeZ && b.z > planeZ) || (a.z < planeZ && b.z < planeZ)) {
      continue;
    }
    const Vec3 above = (a.z > planeZ) ? a : b;
    if (!(above.z > planeZ)) {
      continue;
    }
    Vec3 crossing;
    if (b.z == planeZ) {
      // An end on the plane is its own crossing; t == 1 would round it.
      crossing = Vec3{b.x, b.y, planeZ};
    } else {
      const double t = fabs(a.z - planeZ) / fabs(a.z - b.z);
      crossing.x = (b.x > a.x) ? a.x + fabs(a.x - b.x) * t : a.x - fabs(a.x - b.x) * t;
      crossing.y = (b.y > a.y) ? a.y + fabs(a.y - b.y) * t : a.y - fabs(a.y - b.y) * t;
      crossing.z = planeZ;
    }
    crossings[recordCount] = crossing;
    aboveEnds[recordCount] = above;
    ++recordCount;
  }
  return recordCount;
}

// The part of one triangle at or above z = planeZ as up to two triangles
// (three vertices each in first[] and second[]). Returns how many were
// written: 0 (nothing strictly above), 1 or 2. A triangle wholly at or
// above the plane, one lying in it included, is copied unchanged.
ZENORA_HD inline int ConstructClippedTriangles(Vec3 v1, Vec3 v2, Vec3 v3, double planeZ,
                                               Vec3* first, Vec3* second) {
  if (v1.z >= planeZ && v2.z >= planeZ && v3.z >= planeZ) {
    first[0] = v1;
    first[1] = v2;
    first[2] = v3;
    return 1;
  }
  const bool someAbove = v1.z > planeZ || v2.z > planeZ || v3.z > planeZ;
  const bool someBelow = v1.z < planeZ || v2.z < planeZ || v3.z < planeZ;
  if (!someAbove || !someBelow) {
    return 0;
  }
  Vec3 crossings[2];
  Vec3 aboveEnds[2];
  if (ClipTriangleAtPlane(v1, v2, v3, planeZ, crossings, aboveEnds) != 2) {
    return 0;  // unreachable for finite input: a vertex above and one below give two records
  }
  first[0] = crossings[0];
  first[1] = aboveEnds[0];
  first[2] = crossings[1];
  const bool oneAbove = aboveEnds[0].x == aboveEnds[1].x && aboveEnds[0].y == aboveEnds[1].y &&
                        aboveEnds[0].z == aboveEnds[1].z;
  if (oneAbove) {
    return 1;
  }
  second[0] = crossings[1];
  second[1] = aboveEnds[1];
  second[2] = aboveEnds[0];
  return 2;
}

}  // namespace zenora::geom

#endif
