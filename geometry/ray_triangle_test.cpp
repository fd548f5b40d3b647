// The geometric building blocks on their own.
#include <zenora/ray_triangle.h>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

namespace geom = zenora::geom;
using geom::Vec3;

double Distance(Vec3 a, Vec3 b) {
  return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) +
                   (a.z - b.z) * (a.z - b.z));
}

TEST(PolarAngle, CoversTheFullTurn) {
  struct Case {
    double a, b, expected;
  };
  const double pi = std::numbers::pi;
  const Case cases[] = {
      {2.0, 0.0, 0.0},          {0.0, 3.0, pi / 2},           {-1.0, 0.0, pi},
      {0.0, -0.5, 1.5 * pi},    {1.0, 1.0, pi / 4},           {1.0, -1.0, 1.75 * pi},
      {-4.0, -4.0, 1.25 * pi},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "(" << c.a << ", " << c.b << ")");
    const double angle = geom::PolarAngle(c.a, c.b);
    EXPECT_NEAR(angle, c.expected, 1e-15);
    EXPECT_GE(angle, 0.0);
    EXPECT_LT(angle, 2 * pi);
  }
  EXPECT_TRUE(std::isnan(geom::PolarAngle(0.0, 0.0)));
}

TEST(TurnBack, KeepsTheOriginAndRotatesByMinusPhi) {
  double a = 9;
  double b = 9;
  // No angle is taken for the origin, so even a NaN phi leaves it at (0, 0).
  geom::TurnBack(0.0, 0.0, std::nan(""), &a, &b);
  EXPECT_EQ(a, 0.0);
  EXPECT_EQ(b, 0.0);
  geom::TurnBack(0.0, 2.0, std::numbers::pi / 2, &a, &b);
  EXPECT_NEAR(a, 2.0, 1e-15);
  EXPECT_NEAR(b, 0.0, 1e-15);
  geom::TurnBack(3.0, 0.0, std::numbers::pi / 2, &a, &b);
  EXPECT_NEAR(a, 0.0, 1e-15);
  EXPECT_NEAR(b, -3.0, 1e-15);
}

struct PlanarCase {
  const char* name;
  double h1, v1, h2, v2, h3, v3;
  bool inside;
};

void PrintTo(const PlanarCase& c, std::ostream* os) { *os << c.name; }

class OriginInTriangle : public testing::TestWithParam<PlanarCase> {};

TEST_P(OriginInTriangle, Answers) {
  const PlanarCase& c = GetParam();
  EXPECT_EQ(geom::JudgeOriginInTriangle2D(c.h1, c.v1, c.h2, c.v2, c.h3, c.v3), c.inside);
  // The answer belongs to the triangle, not to the order of its vertices.
  EXPECT_EQ(geom::JudgeOriginInTriangle2D(c.h2, c.v2, c.h3, c.v3, c.h1, c.v1), c.inside);
  EXPECT_EQ(geom::JudgeOriginInTriangle2D(c.h3, c.v3, c.h2, c.v2, c.h1, c.v1), c.inside);
}

INSTANTIATE_TEST_SUITE_P(
    Table, OriginInTriangle,
    testing::Values(
        PlanarCase{"StrictlyInside", -1, -1, 1, -1, 0, 1, true},
        PlanarCase{"Outside", 1, 1, 3, 1, 2, 3, false},
        PlanarCase{"AllVAtOrAboveZero", -1, 0, 1, 0, 0, 1, false},
        PlanarCase{"OnSlopedEdge", -1, -1, 1, 1, 1, -1, false},
        PlanarCase{"OnHorizontalEdge", -1, 0, 1, 0, 0, -2, false},
        PlanarCase{"AtVertex", 0, 0, 2, 1, -1, -2, false},
        // A vertex level with the point: each of the three positions of that
        // vertex must give the same answer (the crossing is counted once).
        PlanarCase{"LevelVertexInsideFirst", 3, 0, -1, -2, -1, 2, true},
        PlanarCase{"LevelVertexInsideSecond", -1, -2, 3, 0, -1, 2, true},
        PlanarCase{"LevelVertexInsideThird", -1, -2, -1, 2, 3, 0, true},
        PlanarCase{"LevelVertexInsideMirrored", 1, 2, -3, 0, 1, -2, true},
        PlanarCase{"LevelVertexOutside", -1, 0, -3, -2, 2, 2, false},
        PlanarCase{"Degenerate", -1, -1, 0, 0, 1, 1, false}),
    [](const testing::TestParamInfo<PlanarCase>& info) { return std::string(info.param.name); });

TEST(TriangleFrame, IsARotationThatFlattensTheTriangle) {
  struct Case {
    const char* name;
    Vec3 v1, v2, v3;
  };
  const Case cases[] = {
      {"Sloped", {1, 2, 3}, {4, -1, 5}, {0.5, 7, -2}},
      {"Horizontal", {0, 0, 1}, {3, 1, 1}, {1, 4, 1}},
      {"FirstEdgeGoingDownWest", {5, 5, 5}, {-2, 1, 0}, {0, 9, 3}},
      // A vertical first edge has no azimuth; its frame must still be sound.
      {"VerticalFirstEdgeUp", {2, -3, -1}, {2, -3, 5}, {2, 3, 2}},
      {"VerticalFirstEdgeDown", {2, -3, 5}, {2, -3, -1}, {2, 3, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const geom::TriangleFrame frame = geom::MakeTriangleFrame(c.v1, c.v2, c.v3);
    const Vec3 v1 = geom::ToTriangleFrame(frame, c.v1);
    const Vec3 v2 = geom::ToTriangleFrame(frame, c.v2);
    const Vec3 v3 = geom::ToTriangleFrame(frame, c.v3);
    EXPECT_EQ(v1.x, 0.0);
    EXPECT_EQ(v1.y, 0.0);
    EXPECT_EQ(v1.z, 0.0);
    EXPECT_NEAR(frame.v2x, Distance(c.v1, c.v2), 1e-12);
    EXPECT_NEAR(v2.x, frame.v2x, 1e-12);
    EXPECT_NEAR(v2.y, 0.0, 1e-12);
    EXPECT_NEAR(v2.z, 0.0, 1e-12);
    EXPECT_NEAR(v3.x, frame.v3x, 1e-12);
    EXPECT_NEAR(v3.y, frame.v3y, 1e-12);
    EXPECT_NEAR(v3.z, 0.0, 1e-12);
    EXPECT_GT(frame.v3y, 0.0);
    // Distances survive: it is a rotation.
    const Vec3 probe{c.v1.x + 0.3, c.v1.y - 1.7, c.v1.z + 2.2};
    EXPECT_NEAR(Distance(geom::ToTriangleFrame(frame, probe), v2), Distance(probe, c.v2),
                1e-12);
  }
}

TEST(TriangleFrame, DegenerateTrianglesHaveNoValidFrame) {
  // Coincident or collinear vertices leave NaN in the frame or a third vertex
  // at frame y == 0, so the crossing test can never answer inside. This holds
  // for a vertical first edge too, whose azimuth is otherwise taken as 0.
  struct Case {
    const char* name;
    Vec3 v1, v2, v3;
  };
  const Case cases[] = {
      {"CoincidentFirstEdge", {1, 1, 1}, {1, 1, 1}, {2, 3, 4}},
      {"Collinear", {0, 0, 0}, {2, 0, 0}, {5, 0, 0}},
      {"CollinearVertical", {0, 0, 0}, {0, 0, 1}, {0, 0, -3}},
      {"VerticalWithThirdAtFirst", {1, 2, 0}, {1, 2, 4}, {1, 2, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const geom::TriangleFrame frame = geom::MakeTriangleFrame(c.v1, c.v2, c.v3);
    EXPECT_TRUE(std::isnan(frame.alpha) || std::isnan(frame.gamma));
    // Segments through points of the degenerate triangle, from all sides.
    const Vec3 onTriangle[] = {c.v1, {(c.v1.x + c.v3.x) / 2, (c.v1.y + c.v3.y) / 2,
                                      (c.v1.z + c.v3.z) / 2}};
    const Vec3 directions[] = {{1, 0.3, 0.7}, {0, 0, 1}, {-0.2, 1, -0.5}, {1, 0, 0}};
    for (const Vec3& q : onTriangle) {
      for (const Vec3& d : directions) {
        double fraction = 0;
        EXPECT_FALSE(geom::HitTriangle({q.x + d.x, q.y + d.y, q.z + d.z},
                                       {q.x - d.x, q.y - d.y, q.z - d.z}, c.v1, c.v2, c.v3,
                                       &fraction));
      }
    }
  }
}

TEST(SegmentCrossTriangle, FractionAndInside) {
  struct Case {
    const char* name;
    Vec3 a, b;
    unsigned char inside;
    double fraction;
  };
  // Triangle (0,0), (4,0), (0,4) in the frame plane z = 0.
  const Case cases[] = {
      {"ThroughInteriorMidway", {1, 1, 1}, {1, 1, -1}, 1, 0.5},
      {"SlantedThroughInterior", {0, 0, 3}, {2, 2, -1}, 1, 0.75},
      {"StartInPlane", {1, 1, 0}, {2, 2, -3}, 1, 0.0},
      {"MissesBesideTriangle", {3, 3, 1}, {3, 3, -1}, 0, 0.5},
      {"MovingAwayAbove", {1, 1, 1}, {1, 1, 2}, 0, 1.0},
      {"MovingAwayBelow", {1, 1, -1}, {1, 1, -2}, 0, 1.0},
      {"ParallelToPlane", {1, 1, 1}, {2, 1, 1}, 0, 1.0},
      // Approaching but stopping short: the crossing lies beyond B.
      {"CrossingBeyondB", {1, 1, 2}, {1, 1, 1}, 1, 2.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double fraction = -1;
    EXPECT_EQ(geom::JudgeSegmentCrossTriangle(c.a, c.b, 4, 0, 0, 4, &fraction), c.inside);
    EXPECT_EQ(fraction, c.fraction);
  }
}

}  // namespace
