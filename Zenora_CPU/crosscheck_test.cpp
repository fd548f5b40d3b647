// Cross-check of the shadow and nearest-hit answers against an independent
// textbook intersection (Moller-Trumbore in long double) on random scenes.
// The two must agree except where the reference itself finds the crossing
// within rounding distance of a decision boundary: a triangle edge, the
// sample point, a fraction limit, the segment's ends, a near tie, or a ray
// grazing the triangle's plane.
#include "ray_mesh_testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <random>

namespace {

namespace geom = zenora::geom;
using geom::Vec3;

using Real = long double;

struct RealVec {
  Real x, y, z;
};

RealVec Widen(Vec3 v) { return {v.x, v.y, v.z}; }
RealVec Minus(RealVec a, RealVec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Real Dot(RealVec a, RealVec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
RealVec Cross(RealVec a, RealVec b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
Real Length(RealVec a) { return std::sqrt(Dot(a, a)); }

// The line origin + t * direction against a triangle.
struct Reference {
  bool inside;   // strictly inside, whatever t
  Real t;        // line parameter of the crossing
  Real margin;   // smallest barycentric coordinate: distance (in triangle units) to an edge
  Real grazing;  // |sin| of the angle between line and plane, times the triangle's shape
};

Reference MollerTrumbore(Vec3 origin, Vec3 direction, Vec3 v1, Vec3 v2, Vec3 v3) {
  const RealVec d = Widen(direction);
  const RealVec edge1 = Minus(Widen(v2), Widen(v1));
  const RealVec edge2 = Minus(Widen(v3), Widen(v1));
  const RealVec p = Cross(d, edge2);
  const Real det = Dot(edge1, p);
  const Real scale = Length(edge1) * Length(edge2) * Length(d);
  Reference ref{false, 0, 0, scale > 0 ? std::fabs(det) / scale : 0};
  if (det == 0) {
    return ref;
  }
  const Real inverse = 1 / det;
  const RealVec s = Minus(Widen(origin), Widen(v1));
  const Real u = Dot(s, p) * inverse;
  const RealVec q = Cross(s, edge1);
  const Real v = Dot(d, q) * inverse;
  ref.t = Dot(edge2, q) * inverse;
  ref.margin = std::min({u, v, 1 - u - v});
  ref.inside = ref.margin > 0;
  return ref;
}

// Decisions closer than this (relative) to a boundary may go either way. The
// frame's angles come from acos, which for directions near 0 and pi keeps
// only about half of the double's digits (acos(1 - 2^-53) is 1.5e-8), so
// frame coordinates and crossing fractions carry errors near 1e-8, not 1e-16.
constexpr Real kNear = 1e-7;
// Agreement of crossing fractions for the same triangle, for the same reason.
constexpr Real kFractionTolerance = 1e-7;

class Random {
 public:
  explicit Random(uint64_t seed) : engine_(seed) {}
  double Uniform(double low, double high) {
    return low + (high - low) * static_cast<double>(engine_() >> 11) * 0x1p-53;
  }
  int Index(int count) { return static_cast<int>(engine_() % static_cast<uint64_t>(count)); }

 private:
  std::mt19937_64 engine_;
};

// Half the scenes snap coordinates to a coarse lattice, which produces exact
// coincidences: vertices level with the point, vertical edges, axis-parallel
// segments, points on edges.
double Snap(double value, bool snapped) { return snapped ? std::round(value * 2) / 2 : value; }

Vec3 RandomSunDirection(Random& random, bool snapped) {
  if (snapped) {
    const Vec3 lattice[] = {{0, 0, 1}, {0.6, 0, 0.8}, {0, -0.6, 0.8}, {0.48, 0.64, 0.6},
                            {-0.8, 0, 0.6}};
    return lattice[random.Index(5)];
  }
  const double azimuth = random.Uniform(0, 6.283185307179586);
  const double elevation = random.Uniform(0.08, 1.5707963267948966);
  return {std::cos(elevation) * std::cos(azimuth), std::cos(elevation) * std::sin(azimuth),
          std::sin(elevation)};
}

Vec3 RandomCorner(Random& random, Vec3 centre, double spread, bool snapped) {
  return {Snap(centre.x + random.Uniform(-spread, spread), snapped),
          Snap(centre.y + random.Uniform(-spread, spread), snapped),
          Snap(centre.z + random.Uniform(-spread, spread), snapped)};
}

struct Tally {
  int agreed = 0;
  int disagreedNearBoundary = 0;
  int disagreedClear = 0;
  int disagreedOffLattice = 0;  // of the disagreements, those in unsnapped scenes
  int positives = 0;
};

TEST(CrossCheck, ShadowAgreesWithMollerTrumbore) {
  Random random(20261231);
  constexpr double kHalfLength = 1000;
  constexpr int kPairs = 40000;
  Tally tallies[2];  // point limit, face-centre limit
  for (int pair = 0; pair < kPairs; ++pair) {
    const bool snapped = pair % 2 == 1;
    const Vec3 point{Snap(random.Uniform(-5, 5), snapped), Snap(random.Uniform(-5, 5), snapped),
                     Snap(random.Uniform(0, 3), snapped)};
    const Vec3 towardSun = RandomSunDirection(random, snapped);
    const double along = random.Uniform(-4, 8);
    const Vec3 centre{point.x + along * towardSun.x, point.y + along * towardSun.y,
                      point.z + along * towardSun.z};
    const Vec3 v1 = RandomCorner(random, centre, 3, snapped);
    const Vec3 v2 = RandomCorner(random, centre, 3, snapped);
    const Vec3 v3 = RandomCorner(random, centre, 3, snapped);

    const Reference ref = MollerTrumbore(point, towardSun, v1, v2, v3);
    const bool atOrAbove = v1.z >= point.z && v2.z >= point.z && v3.z >= point.z;
    const Real fraction = 0.5L - ref.t / (2 * kHalfLength);
    const Real lowestAbove = std::min({v1.z, v2.z, v3.z}) - point.z;
    const double limits[2] = {geom::kPointFractionLimit, geom::kFaceCentreFractionLimit};
    for (int which = 0; which < 2; ++which) {
      const bool expected =
          ref.inside && ref.t > 0 && (atOrAbove || fraction < limits[which]);
      const bool actual = geom::JudgeRayBlockedByTriangle(point, towardSun, kHalfLength, v1, v2,
                                                          v3, limits[which]);
      Tally& tally = tallies[which];
      tally.positives += actual ? 1 : 0;
      if (expected == actual) {
        ++tally.agreed;
        continue;
      }
      const bool nearBoundary = std::fabs(ref.margin) < kNear || ref.grazing < kNear ||
                                std::fabs(ref.t) < kNear * 10 ||
                                std::fabs(fraction - limits[which]) < kNear ||
                                std::fabs(lowestAbove) < kNear * 10;
      tally.disagreedOffLattice += snapped ? 0 : 1;
      if (nearBoundary) {
        ++tally.disagreedNearBoundary;
      } else {
        ++tally.disagreedClear;
        ADD_FAILURE() << "pair " << pair << " limit " << limits[which] << " expected "
                      << expected << " t " << static_cast<double>(ref.t) << " margin "
                      << static_cast<double>(ref.margin);
      }
    }
  }
  const char* names[2] = {"point (0.499)", "face centre (0.5)"};
  for (int which = 0; which < 2; ++which) {
    std::cout << "[ shadow " << names[which] << " ] " << kPairs << " pairs, "
              << tallies[which].positives << " blocked, " << tallies[which].agreed
              << " agreed, " << tallies[which].disagreedNearBoundary
              << " disagreed near a boundary (" << tallies[which].disagreedOffLattice
              << " off the lattice), " << tallies[which].disagreedClear
              << " disagreed clear of one\n";
    EXPECT_EQ(tallies[which].disagreedClear, 0);
    // The scenes must exercise both answers.
    EXPECT_GT(tallies[which].positives, kPairs / 10);
    EXPECT_LT(tallies[which].positives, kPairs - kPairs / 10);
  }
}

TEST(CrossCheck, NearestHitAgreesWithMollerTrumbore) {
  Random random(7001);
  constexpr int kSegments = 6000;
  constexpr int kTriangles = 12;
  Tally tally;
  double largestFractionError = 0;
  for (int segment = 0; segment < kSegments; ++segment) {
    const bool snapped = segment % 2 == 1;
    const Vec3 firstEnd{Snap(random.Uniform(-5, 5), snapped),
                        Snap(random.Uniform(-5, 5), snapped), Snap(random.Uniform(0, 8), snapped)};
    Vec3 secondEnd{Snap(firstEnd.x + random.Uniform(-8, 8), snapped),
                   Snap(firstEnd.y + random.Uniform(-8, 8), snapped),
                   Snap(firstEnd.z + random.Uniform(-8, 8), snapped)};
    if (segment % 4 < 2) {
      secondEnd.z = firstEnd.z;  // horizontal: the axis filter or none
    }
    const Vec3 direction{secondEnd.x - firstEnd.x, secondEnd.y - firstEnd.y,
                         secondEnd.z - firstEnd.z};
    zenora::testing::TriangleSoup soup;
    for (int i = 0; i < kTriangles; ++i) {
      const double along = random.Uniform(-0.3, 1.3);
      const Vec3 centre{firstEnd.x + along * direction.x, firstEnd.y + along * direction.y,
                        firstEnd.z + along * direction.z};
      soup.Add({RandomCorner(random, centre, 2, snapped), RandomCorner(random, centre, 2, snapped),
                RandomCorner(random, centre, 2, snapped)});
    }

    // Reference: smallest t in [0, 1) among strictly inside crossings.
    Real bestT = 1;
    int bestIndex = -1;
    Reference refs[kTriangles];
    for (int i = 0; i < kTriangles; ++i) {
      refs[i] = MollerTrumbore(firstEnd, direction, {soup.x1[i], soup.y1[i], soup.z1[i]},
                               {soup.x2[i], soup.y2[i], soup.z2[i]},
                               {soup.x3[i], soup.y3[i], soup.z3[i]});
      if (refs[i].inside && refs[i].t >= 0 && refs[i].t < bestT) {
        bestT = refs[i].t;
        bestIndex = i;
      }
    }
    const zenora::testing::Hit hit = zenora::testing::NearestHit(soup, firstEnd, secondEnd);
    tally.positives += hit.triangle >= 0 ? 1 : 0;
    if (hit.triangle == bestIndex && bestIndex >= 0) {
      const Real error = std::fabs(static_cast<Real>(hit.fraction) - bestT);
      largestFractionError = std::max(largestFractionError, static_cast<double>(error));
      EXPECT_LT(error, kFractionTolerance) << "segment " << segment;
    }
    if (hit.triangle == bestIndex) {
      ++tally.agreed;
      continue;
    }
    // Any triangle whose decision was close to a boundary may account for it.
    bool nearBoundary = false;
    for (int i = 0; i < kTriangles; ++i) {
      const Reference& ref = refs[i];
      const bool concerned = i == bestIndex || i == hit.triangle ||
                             (ref.inside && std::fabs(ref.t - bestT) < kNear);
      if (concerned && (std::fabs(ref.margin) < kNear || ref.grazing < kNear ||
                        std::fabs(ref.t) < kNear || std::fabs(ref.t - 1) < kNear)) {
        nearBoundary = true;
      }
    }
    if (hit.triangle >= 0 && bestIndex >= 0 && hit.triangle != bestIndex &&
        std::fabs(refs[hit.triangle].t - bestT) < kNear) {
      nearBoundary = true;  // a near tie
    }
    tally.disagreedOffLattice += snapped ? 0 : 1;
    if (nearBoundary) {
      ++tally.disagreedNearBoundary;
    } else {
      ++tally.disagreedClear;
      ADD_FAILURE() << "segment " << segment << " reference " << bestIndex << " at "
                    << static_cast<double>(bestT) << ", reported " << hit.triangle << " at "
                    << hit.fraction;
    }
  }
  std::cout << "[ nearest hit ] " << kSegments << " segments of " << kTriangles
            << " triangles, " << tally.positives << " hits, " << tally.agreed << " agreed, "
            << tally.disagreedNearBoundary << " disagreed near a boundary ("
            << tally.disagreedOffLattice << " off the lattice), "
            << tally.disagreedClear << " disagreed clear of one; largest fraction error "
            << largestFractionError << "\n";
  EXPECT_EQ(tally.disagreedClear, 0);
  EXPECT_GT(tally.positives, kSegments / 10);
  EXPECT_LT(tally.positives, kSegments - kSegments / 10);
}

}  // namespace
