// The loops over a soup that the CPU exports and the kernels share.
#include <zenora/ray_triangle.h>

#include <gtest/gtest.h>

#include <array>

namespace {

namespace geom = zenora::geom;
using geom::Vec3;

TEST(FindShadowContaining, ReturnsTheFirstShadowInIndexOrder) {
  // Shadow 0 lies elsewhere, shadows 1 and 2 both cover (1, 1).
  const double x1[3] = {10, 0, -1};
  const double y1[3] = {10, 0, -1};
  const double x2[3] = {12, 4, 5};
  const double y2[3] = {10, 0, -1};
  const double x3[3] = {10, 0, -1};
  const double y3[3] = {12, 4, 5};
  EXPECT_EQ(geom::FindShadowContaining(1, 1, 3, x1, y1, x2, y2, x3, y3), 1);
  EXPECT_EQ(geom::FindShadowContaining(3, -0.5, 3, x1, y1, x2, y2, x3, y3), 2);
  EXPECT_EQ(geom::FindShadowContaining(20, 20, 3, x1, y1, x2, y2, x3, y3), -1);
  EXPECT_EQ(geom::FindShadowContaining(1, 1, 0, x1, y1, x2, y2, x3, y3), -1);

  // The remembered triangle changes where the search starts, not the answer.
  int remembered = 2;
  EXPECT_TRUE(geom::JudgePointInShadows(1, 1, 3, x1, y1, x2, y2, x3, y3, &remembered));
  EXPECT_EQ(remembered, 2);
  remembered = 0;
  EXPECT_TRUE(geom::JudgePointInShadows(1, 1, 3, x1, y1, x2, y2, x3, y3, &remembered));
  EXPECT_EQ(remembered, 1);
}

TEST(ProjectTriangleToPlane, CastsEachCornerAndMayWriteOverItsVertices) {
  const Vec3 towardSun = {0.5, -0.25, 0.5};
  const double planeZ = 1.0;
  // Triangle 1: corners above, on and below the plane.
  std::array<double, 2> x1 = {0, 2}, y1 = {0, 3}, z1 = {0, 5};
  std::array<double, 2> x2 = {0, -1}, y2 = {0, 4}, z2 = {0, 1};
  std::array<double, 2> x3 = {0, 7}, y3 = {0, 1}, z3 = {0, -3};
  const geom::TriangleSoupView soup = {x1.data(), y1.data(), z1.data(), x2.data(), y2.data(),
                                       z2.data(), x3.data(), y3.data(), z3.data()};
  std::array<std::array<double, 2>, 9> out{};
  geom::ProjectTriangleToPlane(
      soup, 1, towardSun, planeZ,
      geom::TriangleSoupOutput{out[0].data(), out[1].data(), out[2].data(), out[3].data(),
                               out[4].data(), out[5].data(), out[6].data(), out[7].data(),
                               out[8].data()});
  std::array<double, 9> apart{};
  for (int coordinate = 0; coordinate < 9; ++coordinate) {
    EXPECT_EQ(out[coordinate][0], 0.0) << "entry 0 untouched";
    apart[coordinate] = out[coordinate][1];
  }
  const Vec3 corners[3] = {{2, 3, 5}, {-1, 4, 1}, {7, 1, -3}};
  for (int corner = 0; corner < 3; ++corner) {
    SCOPED_TRACE(corner);
    const Vec3 expected = geom::ProjectVertexToPlane(corners[corner], towardSun, planeZ);
    EXPECT_EQ(apart[3 * corner], expected.x);
    EXPECT_EQ(apart[3 * corner + 1], expected.y);
    EXPECT_EQ(apart[3 * corner + 2], expected.z);
  }
  // The on-plane corner is copied bit for bit.
  EXPECT_EQ(apart[3], -1.0);
  EXPECT_EQ(apart[4], 4.0);
  EXPECT_EQ(apart[5], 1.0);

  // In place: each corner is read before it is overwritten.
  geom::ProjectTriangleToPlane(
      soup, 1, towardSun, planeZ,
      geom::TriangleSoupOutput{x1.data(), y1.data(), z1.data(), x2.data(), y2.data(), z2.data(),
                               x3.data(), y3.data(), z3.data()});
  const std::array<double, 9> inPlace = {x1[1], y1[1], z1[1], x2[1], y2[1],
                                         z2[1], x3[1], y3[1], z3[1]};
  EXPECT_EQ(inPlace, apart);
}

}  // namespace
