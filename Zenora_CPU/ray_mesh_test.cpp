// The ray exports: point and face-centre sunlight, nearest hit along a segment.
#include "ray_mesh_testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

namespace {

using zenora::testing::FaceCentreBlocked;
using zenora::testing::Hit;
using zenora::testing::NearestHit;
using zenora::testing::PointBlocked;
using zenora::testing::Triangle;
using zenora::testing::TriangleSoup;
using zenora::testing::Vec3;
namespace geom = zenora::geom;

constexpr double kHalfLength = 100;
constexpr Vec3 kOrigin{0, 0, 0};
constexpr Vec3 kStraightUp{0, 0, 1};
constexpr Vec3 kSouthEastSun{0.6, 0, 0.8};

// Plan (-5,-5), (5,-5), (0,5) around the origin; height base + slope * x, so
// the vertical ray through the origin crosses it at z = base.
Triangle Sloped(double base, double slope) {
  return {{-5, -5, base - 5 * slope}, {5, -5, base + 5 * slope}, {0, 5, base}};
}

struct ShadowCase {
  const char* name;
  Triangle obstacle;
  Vec3 point;
  Vec3 towardSun;
  unsigned char pointBlocked;
  unsigned char faceCentreBlocked;
};

void PrintTo(const ShadowCase& c, std::ostream* os) { *os << c.name; }

class Shadow : public testing::TestWithParam<ShadowCase> {};

TEST_P(Shadow, PointAndFaceCentre) {
  const ShadowCase& c = GetParam();
  const TriangleSoup soup{c.obstacle};
  EXPECT_EQ(PointBlocked(soup, c.point, c.towardSun, kHalfLength), c.pointBlocked);
  EXPECT_EQ(FaceCentreBlocked(soup, -1, c.point, c.towardSun, kHalfLength),
            c.faceCentreBlocked);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Shadow,
    testing::Values(
        ShadowCase{"RoofOverhead", {{-5, -5, 10}, {5, -5, 10}, {0, 5, 10}}, kOrigin,
                   kStraightUp, 1, 1},
        ShadowCase{"RoofTowardsTiltedSun", {{3, -3, 8}, {9, -3, 8}, {6, 4, 8}}, kOrigin,
                   kSouthEastSun, 1, 1},
        ShadowCase{"RoofAwayFromSun", {{-3, -3, 8}, {-9, -3, 8}, {-6, 4, 8}}, kOrigin,
                   kSouthEastSun, 0, 0},
        ShadowCase{"WhollyBelow", {{-9, -3, -8}, {-3, -3, -8}, {-6, 4, -8}}, kOrigin,
                   kSouthEastSun, 0, 0},
        ShadowCase{"TopAtPointHeight", {{-5, -5, 0}, {5, -5, -1}, {0, 5, 0}}, kOrigin,
                   kStraightUp, 0, 0},
        // A roof whose vertex is level with the point, straight overhead: the
        // planar test must count that vertex's crossing once.
        ShadowCase{"LevelVertexFirst", {{3, 0, 10}, {-1, -2, 10}, {-1, 2, 10}}, kOrigin,
                   kStraightUp, 1, 1},
        ShadowCase{"LevelVertexSecond", {{-1, -2, 10}, {3, 0, 10}, {-1, 2, 10}}, kOrigin,
                   kStraightUp, 1, 1},
        ShadowCase{"LevelVertexThird", {{-1, -2, 10}, {-1, 2, 10}, {3, 0, 10}}, kOrigin,
                   kStraightUp, 1, 1},
        ShadowCase{"LevelVertexReachingBelow", {{-1, -2, -1}, {3, 0, 5}, {-1, 2, -1}}, kOrigin,
                   kStraightUp, 1, 1},
        // Crossed at fraction 0.495, 0.4995 and 0.5005 of the ray.
        ShadowCase{"CrossedClearlyOnSunSide", Sloped(1.0, 0.5), kOrigin, kStraightUp, 1, 1},
        ShadowCase{"CrossedBetweenTheLimits", Sloped(0.1, 0.1), kOrigin, kStraightUp, 0, 1},
        ShadowCase{"CrossedJustBelowPoint", Sloped(-0.1, 0.1), kOrigin, kStraightUp, 0, 0},
        // Wholly above the point: blocks however near, no tolerance.
        ShadowCase{"JustAboveThePoint", Sloped(0.1, 0.01), kOrigin, kStraightUp, 1, 1}),
    [](const testing::TestParamInfo<ShadowCase>& info) { return std::string(info.param.name); });

TEST(Shadow, EmptySoupIsSunlit) {
  const TriangleSoup empty;
  EXPECT_EQ(PointBlocked(empty, kOrigin, kStraightUp, kHalfLength), 0);
  EXPECT_EQ(FaceCentreBlocked(empty, 0, kOrigin, kStraightUp, kHalfLength), 0);
}

TEST(Shadow, FaceCentreSkipsOnlyItsOwnFace) {
  // Face 0 is the ground under the centre, face 1 a roof over it.
  const TriangleSoup soup{{{-5, -5, 0}, {5, -5, 0}, {0, 5, 0}}, {{-5, -5, 10}, {5, -5, 10}, {0, 5, 10}}};
  struct Case {
    int32_t skipIndex;
    unsigned char blocked;
  };
  for (const Case c : {Case{0, 1}, Case{1, 0}, Case{-1, 1}, Case{2, 1}}) {
    SCOPED_TRACE(c.skipIndex);
    EXPECT_EQ(FaceCentreBlocked(soup, c.skipIndex, kOrigin, kStraightUp, kHalfLength),
              c.blocked);
  }
  const TriangleSoup onlyOwnFace{{{-5, -5, 10}, {5, -5, 10}, {0, 5, 10}}};
  EXPECT_EQ(FaceCentreBlocked(onlyOwnFace, 0, kOrigin, kStraightUp, kHalfLength), 0);
}

// A wall in the plane x = 2 whose edge (2,-3,-1)-(2,-3,5) is vertical. Listed
// in every vertex order it must block and be hit alike, the orders that put
// the vertical edge first included.
TEST(VerticalWall, EveryVertexOrderBlocksAndIsHit) {
  std::array<Vec3, 3> corners{Vec3{2, -3, -1}, Vec3{2, -3, 5}, Vec3{2, 3, 2}};
  std::array<int, 3> order{0, 1, 2};
  const Vec3 sunlitPoint{0, 0, 4};  // its ray passes above the wall
  do {
    const Triangle wall{corners[order[0]], corners[order[1]], corners[order[2]]};
    SCOPED_TRACE(testing::Message() << order[0] << order[1] << order[2]);
    const TriangleSoup soup{wall};
    EXPECT_EQ(PointBlocked(soup, kOrigin, kSouthEastSun, kHalfLength), 1);
    EXPECT_EQ(FaceCentreBlocked(soup, -1, kOrigin, kSouthEastSun, kHalfLength), 1);
    EXPECT_EQ(PointBlocked(soup, sunlitPoint, kSouthEastSun, kHalfLength), 0);

    const Hit sunRay = NearestHit(soup, {80, 0, 60}, {-80, 0, -60});
    EXPECT_EQ(sunRay.triangle, 0);
    EXPECT_NEAR(sunRay.fraction, 78.0 / 160.0, 1e-12);
    const Hit horizontal = NearestHit(soup, {0, 0, 1.5}, {4, 0, 1.5});
    EXPECT_EQ(horizontal.triangle, 0);
    EXPECT_NEAR(horizontal.fraction, 0.5, 1e-12);
    const Hit above = NearestHit(soup, {0, 0, 4}, {4, 0, 4});
    EXPECT_EQ(above.triangle, -1);
  } while (std::next_permutation(order.begin(), order.end()));
}

const Triangle kLowRoof{{-5, -5, 5}, {5, -5, 5}, {0, 5, 5}};
const Triangle kHighRoof{{-5, -5, 10}, {5, -5, 10}, {0, 5, 10}};
const Triangle kFarRoof{{95, 95, 5}, {105, 95, 5}, {100, 105, 5}};

struct NearestCase {
  const char* name;
  std::vector<Triangle> triangles;
  Vec3 firstEnd, secondEnd;
  int32_t triangle;
  double fraction;
};

void PrintTo(const NearestCase& c, std::ostream* os) { *os << c.name; }

class NearestHitSearch : public testing::TestWithParam<NearestCase> {};

TEST_P(NearestHitSearch, Reports) {
  const NearestCase& c = GetParam();
  TriangleSoup soup;
  for (const Triangle& triangle : c.triangles) {
    soup.Add(triangle);
  }
  const Hit hit = NearestHit(soup, c.firstEnd, c.secondEnd);
  EXPECT_EQ(hit.triangle, c.triangle);
  if (c.triangle < 0) {
    EXPECT_EQ(hit.fraction, 1.0);
  } else {
    EXPECT_NEAR(hit.fraction, c.fraction, 1e-12);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, NearestHitSearch,
    testing::Values(
        NearestCase{"EmptySoup", {}, {0, 0, 20}, {0, 0, -20}, -1, 1.0},
        NearestCase{"Miss", {kFarRoof}, {0, 0, 20}, {0, 0, -20}, -1, 1.0},
        NearestCase{"NearestFromAbove", {kLowRoof, kHighRoof}, {0, 0, 20}, {0, 0, -20}, 1, 0.25},
        NearestCase{"NearestFromBelow", {kLowRoof, kHighRoof}, {0, 0, -20}, {0, 0, 20}, 0,
                    0.625},
        NearestCase{"TieGoesToLowerIndex", {kLowRoof, kHighRoof, kHighRoof}, {0, 0, 20},
                    {0, 0, -20}, 1, 0.25},
        NearestCase{"BehindSecondEnd", {kLowRoof, kHighRoof}, {0, 0, 20}, {0, 0, 12}, -1, 1.0},
        NearestCase{"BeforeFirstEnd", {kLowRoof}, {0, 0, 4}, {0, 0, -20}, -1, 1.0},
        NearestCase{"ZeroLength", {kLowRoof}, {0, 0, 5}, {0, 0, 5}, -1, 1.0}),
    [](const testing::TestParamInfo<NearestCase>& info) { return std::string(info.param.name); });

// Plane z = x / 2 through the origin; its frame maps the origin to z = 0
// exactly, so the crossing fractions below are exact.
const Triangle kThroughOrigin{{-2, -2, -1}, {2, -2, 1}, {0, 2, 0}};

TEST(NearestHitSearch, CrossingAtFirstEndCountsAtSecondEndDoesNot) {
  const Vec3 aboveOrigin{0, 0, 8};
  const Vec3 belowOrigin{0, 0, -8};
  double fraction = -1;
  ASSERT_TRUE(geom::HitTriangle(aboveOrigin, kOrigin, kThroughOrigin.v1, kThroughOrigin.v2,
                                kThroughOrigin.v3, &fraction));
  ASSERT_EQ(fraction, 1.0);
  const TriangleSoup soup{kThroughOrigin};
  const Hit atSecondEnd = NearestHit(soup, aboveOrigin, kOrigin);
  EXPECT_EQ(atSecondEnd.triangle, -1);
  EXPECT_EQ(atSecondEnd.fraction, 1.0);
  const Hit atFirstEnd = NearestHit(soup, kOrigin, belowOrigin);
  EXPECT_EQ(atFirstEnd.triangle, 0);
  EXPECT_EQ(atFirstEnd.fraction, 0.0);
}

TEST(NearestHitSearch, HorizontalSegmentsAgreeWhateverTheirDirection) {
  // Both triangles contain (0, 0, 1), where every segment below crosses them
  // at its midpoint: a wall in the plane x + y = 0 and a slope.
  const Triangle obstacles[] = {{{-3, 3, -1}, {3, -3, -1}, {0, 0, 5}},
                                {{-3, -3, -2}, {3, -3, 1}, {0, 4, 3}}};
  struct Segment {
    const char* name;
    Vec3 firstEnd, secondEnd;
  };
  const Segment segments[] = {{"AlongX", {-2, 0, 1}, {2, 0, 1}},
                              {"AlongY", {0, -2, 1}, {0, 2, 1}},
                              {"Oblique", {-2, -1, 1}, {2, 1, 1}},
                              {"AlongXReversed", {2, 0, 1}, {-2, 0, 1}},
                              {"AlongYReversed", {0, 2, 1}, {0, -2, 1}},
                              {"ObliqueReversed", {2, 1, 1}, {-2, -1, 1}}};
  for (const Triangle& obstacle : obstacles) {
    const TriangleSoup soup{kFarRoof, obstacle};
    for (const Segment& segment : segments) {
      SCOPED_TRACE(segment.name);
      const Hit hit = NearestHit(soup, segment.firstEnd, segment.secondEnd);
      EXPECT_EQ(hit.triangle, 1);
      EXPECT_NEAR(hit.fraction, 0.5, 1e-12);
      // Shifted clear of the triangle, none of them hits.
      const Vec3 up{0, 0, 10};
      const Hit clear = NearestHit(
          soup, {segment.firstEnd.x + up.x, segment.firstEnd.y, segment.firstEnd.z + up.z},
          {segment.secondEnd.x, segment.secondEnd.y, segment.secondEnd.z + up.z});
      EXPECT_EQ(clear.triangle, -1);
    }
  }
}

}  // namespace
