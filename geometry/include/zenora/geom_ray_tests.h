#ifndef ZENORA_GEOM_RAY_TESTS_H
#define ZENORA_GEOM_RAY_TESTS_H

// Ray and segment tests against triangles: the shadow test of a sample's ray
// toward the sun, and the hit-face search of a segment; for one triangle and
// for a whole soup.
// The order of operations is part of the result: see <zenora/ray_triangle.h>.

#include <zenora/geom_point_2d.h>
#include <zenora/geom_triangle_frame.h>
#include <zenora/geom_types.h>
#include <zenora/host_device.h>

namespace zenora::geom {

// A sample point ignores crossings within 0.002 L of itself on the sun side.
constexpr double kPointFractionLimit = 0.499;
// A face centre is blocked by any crossing strictly on its sun side.
constexpr double kFaceCentreFractionLimit = 0.5;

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

// What the cheap steps of the shadow test decide on their own.
enum class ShadowFilter { kMiss, kBlocked, kNeedsFrame };

// What the shadow test takes from the ray, set once a ray: P, D, the ends
// A and B, and the y and x ranges between P and A, each ordered by D's sign.
struct ShadowRay {
  Vec3 p;
  Vec3 towardSun;
  Vec3 sunSide, farEnd;
  double lowerY, upperY, lowerX, upperX;
};

ZENORA_HD inline ShadowRay MakeShadowRay(Vec3 p, Vec3 towardSun, double halfLength) {
  const Vec3 sunSide = RaySunSideEnd(p, towardSun, halfLength);
  ShadowRay ray;
  ray.p = p;
  ray.towardSun = towardSun;
  ray.sunSide = sunSide;
  ray.farEnd = RayFarEnd(p, towardSun, halfLength);
  const bool downY = towardSun.y < 0;
  ray.lowerY = downY ? sunSide.y : p.y;
  ray.upperY = downY ? p.y : sunSide.y;
  const bool downX = towardSun.x < 0;
  ray.lowerX = downX ? sunSide.x : p.x;
  ray.upperX = downX ? p.x : sunSide.x;
  return ray;
}

// The shadow test's steps before the frame: the range filters, the line's
// projection and the test for a triangle wholly at or above P.
ZENORA_HD inline ShadowFilter FilterShadowRay(const ShadowRay& ray, Vec3 v1, Vec3 v2, Vec3 v3) {
  const Vec3 p = ray.p;
  const Vec3 towardSun = ray.towardSun;
  if (!(v1.z > p.z || v2.z > p.z || v3.z > p.z)) {
    return ShadowFilter::kMiss;
  }
  // The ray between P and A must overlap the triangle's y and x ranges.
  if (!SpansRange(v1.y, v2.y, v3.y, ray.lowerY, ray.upperY) ||
      !SpansRange(v1.x, v2.x, v3.x, ray.lowerX, ray.upperX)) {
    return ShadowFilter::kMiss;
  }
  // Does the line through P along D meet the triangle?
  const double s1 = (v1.z - p.z) / towardSun.z;
  const double s2 = (v2.z - p.z) / towardSun.z;
  const double s3 = (v3.z - p.z) / towardSun.z;
  if (!JudgeOriginInTriangle2D((v1.x - p.x) - s1 * towardSun.x, (v1.y - p.y) - s1 * towardSun.y,
                               (v2.x - p.x) - s2 * towardSun.x, (v2.y - p.y) - s2 * towardSun.y,
                               (v3.x - p.x) - s3 * towardSun.x,
                               (v3.y - p.y) - s3 * towardSun.y)) {
    return ShadowFilter::kMiss;
  }
  // Wholly at or above P: the line meets it on the sun side, no tolerance.
  if (!(v1.z - p.z < 0 || v2.z - p.z < 0 || v3.z - p.z < 0)) {
    return ShadowFilter::kBlocked;
  }
  return ShadowFilter::kNeedsFrame;
}

ZENORA_HD inline ShadowFilter FilterRayAgainstTriangle(Vec3 p, Vec3 towardSun, double halfLength,
                                                       Vec3 v1, Vec3 v2, Vec3 v3) {
  return FilterShadowRay(MakeShadowRay(p, towardSun, halfLength), v1, v2, v3);
}

// The shadow test's last step, for a triangle the filters leave to it: the
// segment A-B in the triangle's frame, crossed before the fraction limit.
ZENORA_HD inline bool JudgeRayInTriangleFrame(Vec3 p, Vec3 towardSun, double halfLength,
                                              Vec3 v1, Vec3 v2, Vec3 v3,
                                              double fractionLimit) {
  const Vec3 sunSide = RaySunSideEnd(p, towardSun, halfLength);
  const TriangleFrame frame = MakeTriangleFrame(v1, v2, v3);
  const Vec3 sunSideInFrame = ToTriangleFrame(frame, sunSide);
  const Vec3 farInFrame = ToTriangleFrame(frame, RayFarEnd(p, towardSun, halfLength));
  double crossFraction = 1.0;
  const unsigned char inside = JudgeSegmentCrossTriangle(
      sunSideInFrame, farInFrame, frame.v2x, 0.0, frame.v3x, frame.v3y, &crossFraction);
  return inside == 1 && crossFraction < fractionLimit;
}

// The composite shadow test for sample P, sun direction D, half-length L.
// D must have D.z > 0. The cheap filters run first; only a triangle that
// reaches below P pays for the frame. fractionLimit: kPointFractionLimit for
// sample points, kFaceCentreFractionLimit for face centres.
ZENORA_HD inline bool JudgeRayBlockedByTriangle(Vec3 p, Vec3 towardSun, double halfLength,
                                                Vec3 v1, Vec3 v2, Vec3 v3,
                                                double fractionLimit) {
  switch (FilterRayAgainstTriangle(p, towardSun, halfLength, v1, v2, v3)) {
    case ShadowFilter::kMiss:
      return false;
    case ShadowFilter::kBlocked:
      return true;
    case ShadowFilter::kNeedsFrame:
      break;
  }
  return JudgeRayInTriangleFrame(p, towardSun, halfLength, v1, v2, v3, fractionLimit);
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

// The hit-face search's filter for one triangle, chosen by the segment.
// A horizontal segment parallel to an axis V (U the other horizontal axis)
// is filtered as a sloping one with its coordinates given as (U, height, V)
// in the fields (x, y, z): the ranges on V, height and U, then the
// projection along V. Its ends share U and height, so the projection's
// products vanish and U', Z' are the vertex's offsets from its line.
ZENORA_HD inline bool HitFilterPasses(Vec3 a, Vec3 b, Vec3 v1, Vec3 v2, Vec3 v3) {
  if (a.z != b.z) {
    if (!JudgeSegmentLineInTriangle(a, b, v1, v2, v3)) {
      return false;
    }
  } else if (a.x == b.x) {
    // Parallel to y: U = x, V = y.
    if (!JudgeSegmentLineInTriangle(Vec3{a.x, a.z, a.y}, Vec3{b.x, b.z, b.y},
                                    Vec3{v1.x, v1.z, v1.y}, Vec3{v2.x, v2.z, v2.y},
                                    Vec3{v3.x, v3.z, v3.y})) {
      return false;
    }
  } else if (a.y == b.y) {
    // Parallel to x: U = y, V = x.
    if (!JudgeSegmentLineInTriangle(Vec3{a.y, a.z, a.x}, Vec3{b.y, b.z, b.x},
                                    Vec3{v1.y, v1.z, v1.x}, Vec3{v2.y, v2.z, v2.x},
                                    Vec3{v3.y, v3.z, v3.x})) {
      return false;
    }
  }
  // An oblique horizontal segment has no cheap filter and goes to the frame.
  return true;
}

// The hit-face step's frame test, for a triangle its filter has passed.
ZENORA_HD inline bool HitInTriangleFrame(Vec3 a, Vec3 b, Vec3 v1, Vec3 v2, Vec3 v3,
                                         double* fraction) {
  const TriangleFrame frame = MakeTriangleFrame(v1, v2, v3);
  const Vec3 aInFrame = ToTriangleFrame(frame, a);
  const Vec3 bInFrame = ToTriangleFrame(frame, b);
  return JudgeSegmentCrossTriangle(aInFrame, bInFrame, frame.v2x, 0.0, frame.v3x, frame.v3y,
                                   fraction) == 1;
}

// The hit-face search's step for one triangle: true when the segment from
// e1 to e2 crosses the triangle, with the crossing fraction from e1 in
// *fraction (1.0 when a filter rejects the triangle). No fraction limit.
ZENORA_HD inline bool HitTriangle(Vec3 a, Vec3 b, Vec3 v1, Vec3 v2, Vec3 v3, double* fraction) {
  *fraction = 1.0;
  if (!HitFilterPasses(a, b, v1, v2, v3)) {
    return false;
  }
  return HitInTriangleFrame(a, b, v1, v2, v3, fraction);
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

}  // namespace zenora::geom

#endif
