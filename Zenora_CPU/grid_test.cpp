// Grid mode: clipping at the grid plane, shadow projection, shadow marking.
#include "ray_mesh_testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace {

using zenora::testing::Triangle;
using zenora::testing::TriangleSoup;
using zenora::testing::Vec3;

constexpr double kUnwritten = -777.0;  // sentinel for output entries

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool SameBits(Vec3 a, Vec3 b) { return SameBits(a.x, b.x) && SameBits(a.y, b.y) && SameBits(a.z, b.z); }

// Output of ConstructTriangle for a soup, slots pre-filled with a sentinel.
struct Clipped : TriangleSoup {
  explicit Clipped(std::size_t slots)
      : TriangleSoup(Filled(static_cast<int32_t>(slots), kUnwritten)), flags(slots, 5) {}

  std::array<Vec3, 3> Slot(std::size_t slot) const {
    return {Vec3{x1[slot], y1[slot], z1[slot]}, Vec3{x2[slot], y2[slot], z2[slot]},
            Vec3{x3[slot], y3[slot], z3[slot]}};
  }

  bool Untouched(std::size_t slot) const {
    for (const Vec3& v : Slot(slot)) {
      if (v.x != kUnwritten || v.y != kUnwritten || v.z != kUnwritten) {
        return false;
      }
    }
    return true;
  }

  std::vector<int32_t> flags;
};

Clipped Construct(const TriangleSoup& soup, int32_t start, int32_t end, double planeZ) {
  Clipped out(2 * static_cast<std::size_t>(soup.Count()));
  EXPECT_EQ(ConstructTriangle(start, end, planeZ, soup.x1.data(), soup.y1.data(), soup.z1.data(),
                              soup.x2.data(), soup.y2.data(), soup.z2.data(), soup.x3.data(),
                              soup.y3.data(), soup.z3.data(), out.x1.data(), out.y1.data(),
                              out.z1.data(), out.x2.data(), out.y2.data(), out.z2.data(),
                              out.x3.data(), out.y3.data(), out.z3.data(), out.flags.data()),
            1);
  return out;
}

struct ClipCase {
  const char* name;
  Triangle input;
  int32_t firstFlag, secondFlag;
  std::array<Vec3, 3> first, second;  // expected slots, in vertex order
};

void PrintTo(const ClipCase& c, std::ostream* os) { *os << c.name; }

class Clip : public testing::TestWithParam<ClipCase> {};

TEST_P(Clip, FillsTheSlotsInVertexOrder) {
  const ClipCase& c = GetParam();
  const Clipped out = Construct(TriangleSoup{c.input}, 0, 1, 0.0);
  EXPECT_EQ(out.flags[0], c.firstFlag);
  EXPECT_EQ(out.flags[1], c.secondFlag);
  const std::array<Vec3, 3> slots[2] = {out.Slot(0), out.Slot(1)};
  const std::array<Vec3, 3> expected[2] = {c.first, c.second};
  const int32_t flags[2] = {c.firstFlag, c.secondFlag};
  for (int slot = 0; slot < 2; ++slot) {
    SCOPED_TRACE(slot);
    if (flags[slot] == -1) {
      EXPECT_TRUE(out.Untouched(slot));
      continue;
    }
    for (int corner = 0; corner < 3; ++corner) {
      SCOPED_TRACE(corner);
      EXPECT_TRUE(SameBits(slots[slot][corner], expected[slot][corner]))
          << slots[slot][corner].x << " " << slots[slot][corner].y << " "
          << slots[slot][corner].z;
    }
  }
}

constexpr Vec3 kNone{kUnwritten, kUnwritten, kUnwritten};

INSTANTIATE_TEST_SUITE_P(
    Table, Clip,
    testing::Values(
        // One vertex above: crossing on edge 1, the high vertex, crossing on edge 3.
        ClipCase{"OneAbove", {{0, 0, 1}, {2, 0, -1}, {0, 2, -1}}, 0, -1,
                 {{{1, 0, 0}, {0, 0, 1}, {0, 1, 0}}}, {{kNone, kNone, kNone}}},
        // Two above: (C2, V2, C3) and (C3, V1, V2).
        ClipCase{"TwoAbove", {{0, 0, 1}, {2, 0, 1}, {0, 2, -1}}, 0, 0,
                 {{{1, 1, 0}, {2, 0, 1}, {0, 1, 0}}}, {{{0, 1, 0}, {0, 0, 1}, {2, 0, 1}}}},
        ClipCase{"WhollyAboveIsCopied", {{0.1, 0.2, 3}, {2, 0, 0.5}, {0, 2, 0}}, 0, -1,
                 {{{0.1, 0.2, 3}, {2, 0, 0.5}, {0, 2, 0}}}, {{kNone, kNone, kNone}}},
        ClipCase{"InThePlaneIsCopied", {{0.1, 0.2, 0}, {2, 0, 0}, {0, 2, 0}}, 0, -1,
                 {{{0.1, 0.2, 0}, {2, 0, 0}, {0, 2, 0}}}, {{kNone, kNone, kNone}}},
        ClipCase{"WhollyBelow", {{0, 0, -1}, {2, 0, -1}, {0, 2, -3}}, -1, -1,
                 {{kNone, kNone, kNone}}, {{kNone, kNone, kNone}}},
        ClipCase{"TopVertexAtPlane", {{0, 0, 0}, {2, 0, -1}, {0, 2, -1}}, -1, -1,
                 {{kNone, kNone, kNone}}, {{kNone, kNone, kNone}}},
        ClipCase{"TopEdgeAtPlane", {{0, 0, 0}, {2, 0, 0}, {0, 2, -1}}, -1, -1,
                 {{kNone, kNone, kNone}}, {{kNone, kNone, kNone}}}),
    [](const testing::TestParamInfo<ClipCase>& info) { return std::string(info.param.name); });

// One vertex on the plane, one above, one below, in every vertex order: the
// part above is the single triangle (on-plane vertex, high vertex, crossing
// of the opposite edge), with both vertices copied exactly.
TEST(Clip, VertexOnPlaneBetweenAboveAndBelow) {
  const Vec3 onPlane{0.3, 0.1, 0};
  const Vec3 above{2, 0, 1};
  const Vec3 below{0, 2, -3};
  // The edge above-below meets the plane a quarter of the way down.
  const Vec3 crossing{1.5, 0.5, 0};
  std::array<Vec3, 3> corners{onPlane, above, below};
  std::array<int, 3> order{0, 1, 2};
  do {
    SCOPED_TRACE(testing::Message() << order[0] << order[1] << order[2]);
    const Clipped out = Construct(
        TriangleSoup{{corners[order[0]], corners[order[1]], corners[order[2]]}}, 0, 1, 0.0);
    EXPECT_EQ(out.flags[0], 0);
    EXPECT_EQ(out.flags[1], -1);
    EXPECT_TRUE(out.Untouched(1));
    const std::array<Vec3, 3> piece = out.Slot(0);
    const auto has = [&](Vec3 v) {
      return std::any_of(piece.begin(), piece.end(), [&](Vec3 p) { return SameBits(p, v); });
    };
    EXPECT_TRUE(has(onPlane));
    EXPECT_TRUE(has(above));
    EXPECT_TRUE(has(crossing));
  } while (std::next_permutation(order.begin(), order.end()));
}

TEST(Clip, TouchesOnlyItsWindow) {
  const Triangle above{{0, 0, 1}, {2, 0, 1}, {0, 2, 1}};
  const TriangleSoup soup{above, above, above};
  const Clipped out = Construct(soup, 1, 2, 0.0);
  EXPECT_EQ(out.flags, (std::vector<int32_t>{5, 5, 0, -1, 5, 5}));
  for (int slot : {0, 1, 3, 4, 5}) {
    EXPECT_TRUE(out.Untouched(slot)) << slot;
  }
  const Clipped none = Construct(soup, 2, 1, 0.0);
  EXPECT_EQ(none.flags, std::vector<int32_t>(6, 5));
}

TriangleSoup Project(const TriangleSoup& soup, int32_t start, int32_t end, double planeZ, Vec3 towardSun) {
  TriangleSoup out = TriangleSoup::Filled(soup.Count(), kUnwritten);
  ProjectionTriangelToPlane(start, end, planeZ, 0, soup.x1.data(), soup.y1.data(),
                            soup.z1.data(), soup.x2.data(), soup.y2.data(), soup.z2.data(),
                            soup.x3.data(), soup.y3.data(), soup.z3.data(), towardSun.x,
                            towardSun.y, towardSun.z, out.x1.data(), out.y1.data(),
                            out.z1.data(), out.x2.data(), out.y2.data(), out.z2.data(),
                            out.x3.data(), out.y3.data(), out.z3.data());
  return out;
}

TEST(Projection, MovesVerticesAwayFromTheSunOntoThePlane) {
  const double planeZ = 1.25;
  const TriangleSoup soup{{{0.1, 0.7, planeZ}, {3, 4, 9.25}, {-2, 1, 1.25 - 0.4}}};
  const Vec3 towardSun{0.6, 0, 0.8};
  const TriangleSoup out = Project(soup, 0, 1, planeZ, towardSun);
  // On the plane: copied, not recomputed.
  EXPECT_TRUE(SameBits(out.x1[0], 0.1));
  EXPECT_TRUE(SameBits(out.y1[0], 0.7));
  EXPECT_TRUE(SameBits(out.z1[0], planeZ));
  // 8 above the plane: 10 units along the direction, away from the sun.
  EXPECT_DOUBLE_EQ(out.x2[0], 3 - 6.0);
  EXPECT_DOUBLE_EQ(out.y2[0], 4);
  EXPECT_NEAR(out.z2[0], planeZ, 1e-15);
  // Below the plane: moves towards the sun, up onto it.
  EXPECT_DOUBLE_EQ(out.x3[0], -2 + 0.3);
  EXPECT_NEAR(out.z3[0], planeZ, 1e-15);

  // A vertex on the plane survives even a direction that barely rises.
  const TriangleSoup grazing = Project(soup, 0, 1, planeZ, {1, 0, 1e-300});
  EXPECT_TRUE(SameBits(grazing.x1[0], 0.1));
  EXPECT_TRUE(SameBits(grazing.z1[0], planeZ));

  // Straight overhead, x and y stay.
  const TriangleSoup overhead = Project(soup, 0, 1, planeZ, {0, 0, 1});
  EXPECT_TRUE(SameBits(overhead.x2[0], 3.0));
  EXPECT_TRUE(SameBits(overhead.y2[0], 4.0));
  EXPECT_TRUE(SameBits(overhead.z2[0], planeZ));
}

TEST(Projection, TouchesOnlyItsWindow) {
  const Triangle t{{0, 0, 2}, {1, 0, 2}, {0, 1, 2}};
  const TriangleSoup out = Project(TriangleSoup{t, t, t, t}, 1, 3, 0.0, {0, 0, 1});
  EXPECT_EQ(out.x1, (std::vector<double>{kUnwritten, 0, 0, kUnwritten}));
  EXPECT_EQ(out.z3, (std::vector<double>{kUnwritten, 0, 0, kUnwritten}));
}

// Grid points and the judgement of one step.
struct GridRun {
  std::vector<int32_t> totals;
  std::vector<int32_t> flags;
  std::vector<int32_t> flags2D;
};

GridRun Judge(const std::vector<double>& pointX, const std::vector<double>& pointY,
              const TriangleSoup& shadows, int32_t start, int32_t end, int32_t stepMinutes) {
  const std::size_t n = pointX.size();
  GridRun run{std::vector<int32_t>(n, 100), std::vector<int32_t>(n, 3),
              std::vector<int32_t>(n, 3)};
  const std::vector<double> pointZ(n, 0.0);
  JudgePointIsInTriangle(start, end, pointX.data(), pointY.data(), pointZ.data(),
                         shadows.Count(), shadows.x1.data(), shadows.y1.data(),
                         shadows.z1.data(), shadows.x2.data(), shadows.y2.data(),
                         shadows.z2.data(), shadows.x3.data(), shadows.y3.data(),
                         shadows.z3.data(), stepMinutes, run.totals.data(), run.flags.data());
  JudgePointIsInTriangle2D_MODE(start, end, pointX.data(), pointY.data(), shadows.Count(),
                                shadows.x1.data(), shadows.y1.data(), shadows.x2.data(),
                                shadows.y2.data(), shadows.x3.data(), shadows.y3.data(),
                                run.flags2D.data());
  return run;
}

TEST(GridJudgement, MarksPointsStrictlyInsideAShadowOnce) {
  // Two overlapping shadows; (1, 1) lies in both, (4, 0.6) in the second only.
  const TriangleSoup shadows{{{0, 0, 0}, {4, 0, 0}, {0, 4, 0}},
                     {{0.5, 0.5, 0}, {5, 0.5, 0}, {0.5, 1.5, 0}}};
  struct Point {
    const char* name;
    double x, y;
    bool shaded;
  };
  const Point points[] = {
      {"InBoth", 1, 1, true},           {"InSecondOnly", 4, 0.6, true},
      {"OnHorizontalEdge", 2, 0, false}, {"OnVerticalEdge", 0, 2, false},
      {"OnSlopedEdge", 2, 2, false},     {"AtVertex", 0, 4, false},
      {"Outside", -1, -1, false},
  };
  std::vector<double> pointX;
  std::vector<double> pointY;
  for (const Point& p : points) {
    pointX.push_back(p.x);
    pointY.push_back(p.y);
  }
  const GridRun run = Judge(pointX, pointY, shadows, 0, static_cast<int32_t>(pointX.size()), 15);
  for (std::size_t i = 0; i < pointX.size(); ++i) {
    SCOPED_TRACE(points[i].name);
    EXPECT_EQ(run.totals[i], points[i].shaded ? 85 : 100);
    EXPECT_EQ(run.flags[i], points[i].shaded ? -1 : 3);
    EXPECT_EQ(run.flags2D[i], points[i].shaded ? -1 : 3);
  }
}

TEST(GridJudgement, PointLevelWithAVertexIsShadedWhicheverVertexThatIs) {
  const Vec3 level{3, 0, 0};
  const Vec3 low{-1, -2, 0};
  const Vec3 high{-1, 2, 0};
  const Triangle orders[] = {{level, low, high}, {low, level, high}, {low, high, level},
                             {high, low, level}};
  for (const Triangle& shadow : orders) {
    const GridRun run = Judge({0.0, 3.5}, {0.0, 0.0}, TriangleSoup{shadow}, 0, 2, 10);
    EXPECT_EQ(run.totals, (std::vector<int32_t>{90, 100}));
    EXPECT_EQ(run.flags2D, (std::vector<int32_t>{-1, 3}));
  }
}

TEST(GridJudgement, TouchesOnlyItsWindow) {
  const TriangleSoup shadow{{{-10, -10, 0}, {10, -10, 0}, {0, 10, 0}}};
  const std::vector<double> pointX{0, 0, 0, 0, 0};
  const std::vector<double> pointY{0, 0, 0, 0, 0};
  const GridRun run = Judge(pointX, pointY, shadow, 1, 3, 7);
  EXPECT_EQ(run.totals, (std::vector<int32_t>{100, 93, 93, 100, 100}));
  EXPECT_EQ(run.flags, (std::vector<int32_t>{3, -1, -1, 3, 3}));
  EXPECT_EQ(run.flags2D, (std::vector<int32_t>{3, -1, -1, 3, 3}));
  const GridRun empty = Judge(pointX, pointY, TriangleSoup{}, 0, 5, 7);
  EXPECT_EQ(empty.totals, std::vector<int32_t>(5, 100));
  const GridRun reversed = Judge(pointX, pointY, shadow, 3, 1, 7);
  EXPECT_EQ(reversed.flags, std::vector<int32_t>(5, 3));
}

TEST(GridJudgement, RememberedTriangleDoesNotChangeTheAnswer) {
  // Disjoint shadows in a row, points visiting them out of order, so the
  // remembered triangle is often wrong and the scan must take over.
  TriangleSoup shadows;
  for (int i = 0; i < 6; ++i) {
    shadows.Add({{2.0 * i, 0, 0}, {2.0 * i + 1.5, 0, 0}, {2.0 * i, 1.5, 0}});
  }
  std::vector<double> pointX;
  std::vector<double> pointY;
  std::vector<int32_t> expectedFlags;
  for (int visit : {4, 4, 1, 5, 0, 3, 3, 2}) {
    pointX.push_back(2.0 * visit + 0.25);
    pointY.push_back(0.25);
    expectedFlags.push_back(-1);
    pointX.push_back(2.0 * visit + 1.25);  // beyond the hypotenuse: lit
    pointY.push_back(1.0);
    expectedFlags.push_back(3);
  }
  const GridRun run = Judge(pointX, pointY, shadows, 0, static_cast<int32_t>(pointX.size()), 1);
  EXPECT_EQ(run.flags, expectedFlags);
  EXPECT_EQ(run.flags2D, expectedFlags);
}

// Grid mode end to end: a roof clipped, cast by an oblique sun, judged.
TEST(GridJudgement, ChainedWithClippingAndProjection) {
  // A tilted roof over the plane z = 0, partly below it.
  const TriangleSoup roof{{{-2, -2, -1}, {2, -2, 3}, {0, 2, 3}}};
  const Clipped clipped = Construct(roof, 0, 1, 0.0);
  ASSERT_EQ(clipped.flags, (std::vector<int32_t>{0, 0}));
  TriangleSoup pieces;
  for (int slot = 0; slot < 2; ++slot) {
    const std::array<Vec3, 3> piece = clipped.Slot(slot);
    pieces.Add({piece[0], piece[1], piece[2]});
  }
  const TriangleSoup shadow = Project(pieces, 0, 2, 0.0, {0, 0, 1});
  TriangleSoup shadows;
  for (int i = 0; i < 2; ++i) {
    shadows.Add({{shadow.x1[i], shadow.y1[i], 0}, {shadow.x2[i], shadow.y2[i], 0},
                 {shadow.x3[i], shadow.y3[i], 0}});
  }
  // Straight overhead the shadow is the roof's plan where the roof
  // (z = x + y / 2 + 2) is above the plane; the corner near (-2, -2) is not.
  const GridRun run = Judge({0.0, -1.5, 1.8}, {1.0, -1.8, -1.9}, shadows, 0, 3, 60);
  EXPECT_EQ(run.flags, (std::vector<int32_t>{-1, 3, -1}));
}

}  // namespace
