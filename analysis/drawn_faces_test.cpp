// Drawn faces: where their samples lie, what area each stands for, and how
// their minutes add up to the face's.

#include <zenora/analysis/drawn_faces.h>

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

namespace zenora::analysis {
namespace {

struct Corner {
  double x, y, z;
};

// A drawn scene: each polygon (convex, or star-shaped from its first
// corner) split as a fan from its first corner, as the readers split one.
struct Drawn {
  TriangleSoup soup;
  std::vector<int32_t> polygon;
  void Add(std::initializer_list<Corner> corners) {
    const std::vector<Corner> c(corners);
    const int32_t id = polygon.empty() ? 0 : polygon.back() + 1;
    for (size_t k = 1; k + 1 < c.size(); ++k) {
      soup.Add(c[0].x, c[0].y, c[0].z, c[k].x, c[k].y, c[k].z, c[k + 1].x, c[k + 1].y, c[k + 1].z);
      polygon.push_back(id);
    }
  }
};

double TriangleArea(const TriangleSoup& soup, int i) {
  const double e1[3] = {soup.v2x[i] - soup.v1x[i], soup.v2y[i] - soup.v1y[i], soup.v2z[i] - soup.v1z[i]};
  const double e2[3] = {soup.v3x[i] - soup.v1x[i], soup.v3y[i] - soup.v1y[i], soup.v3z[i] - soup.v1z[i]};
  return std::hypot(e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]) / 2;
}

// Barycentric coordinates of p in triangle i, from areas; all in [0, 1]
// and adding up to 1 exactly when p lies on the triangle.
double OffTriangle(const TriangleSoup& soup, int i, double x, double y, double z) {
  TriangleSoup parts;
  parts.Add(x, y, z, soup.v2x[i], soup.v2y[i], soup.v2z[i], soup.v3x[i], soup.v3y[i], soup.v3z[i]);
  parts.Add(soup.v1x[i], soup.v1y[i], soup.v1z[i], x, y, z, soup.v3x[i], soup.v3y[i], soup.v3z[i]);
  parts.Add(soup.v1x[i], soup.v1y[i], soup.v1z[i], soup.v2x[i], soup.v2y[i], soup.v2z[i], x, y, z);
  return TriangleArea(parts, 0) + TriangleArea(parts, 1) + TriangleArea(parts, 2) - TriangleArea(soup, i);
}

// Every sample lies on its own triangle, and the samples of a face stand
// for exactly its area, whatever its shape, tilt or the cells' size.
TEST(SampleDrawnFaces, SamplesLieOnTheirTrianglesAndCoverTheArea) {
  const struct {
    const char* name;
    std::initializer_list<Corner> corners;
    double area;
  } faces[] = {
      {"window 2 x 1", {{0, 0, 0}, {2, 0, 0}, {2, 0, 1}, {0, 0, 1}}, 2},
      {"trapezoid", {{0, 0, 0}, {3, 0, 0}, {2, 0, 1}, {0, 0, 1}}, 2.5},
      {"L-shaped roof", {{0, 0, 5}, {4, 0, 5}, {4, 1, 5}, {1, 1, 5}, {1, 3, 5}, {0, 3, 5}}, 6},
      {"tilted, off the axes", {{1, 1, 0}, {3, 2, 0}, {3, 2, 2}, {1, 1, 2}}, 2 * std::sqrt(5.0)},
  };
  for (const auto& face : faces) {
    Drawn scene;
    scene.Add(face.corners);
    std::vector<int> triangles;
    for (int i = 0; i < scene.soup.Count(); ++i) triangles.push_back(i);
    for (const std::optional<double> spacing : {std::optional<double>{}, {0.25}, {0.3}, {7.0}}) {
      SCOPED_TRACE(std::string(face.name) + " spacing " + (spacing ? std::to_string(*spacing) : "none"));
      const DrawnFaceSamples samples = SampleDrawnFaces(scene.soup, triangles, scene.polygon, spacing, 1000000);
      ASSERT_EQ(samples.RowCount(), 1);
      EXPECT_EQ(samples.rowOfTriangle, std::vector<int32_t>(triangles.size(), 0));
      const int count = samples.samples.centres.Count();
      if (!spacing) {
        EXPECT_EQ(count, scene.soup.Count());
      }
      double area = 0;
      for (int s = 0; s < count; ++s) {
        area += samples.area[static_cast<size_t>(s)];
        EXPECT_LT(OffTriangle(scene.soup, samples.samples.ownTriangle[static_cast<size_t>(s)],
                              samples.samples.centres.x[s], samples.samples.centres.y[s],
                              samples.samples.centres.z[s]),
                  1e-9);
      }
      EXPECT_NEAR(area, face.area, 1e-9);
    }
  }
}

// A 2 x 1 window on 0.5 m cells: 4 x 2 cells, of which the four that its
// diagonal crosses hold a piece of each triangle.
TEST(SampleDrawnFaces, CellsAlignWithTheFacesFirstEdge) {
  Drawn scene;
  scene.Add({{0, 0, 0}, {2, 0, 0}, {2, 0, 1}, {0, 0, 1}});
  const DrawnFaceSamples samples = SampleDrawnFaces(scene.soup, {0, 1}, scene.polygon, 0.5, 1000);
  ASSERT_EQ(samples.samples.centres.Count(), 12);
  int whole = 0;
  for (const double area : samples.area) whole += std::fabs(area - 0.25) < 1e-12 ? 1 : 0;
  EXPECT_EQ(whole, 4);
  EXPECT_DOUBLE_EQ(samples.rowCentres.x[0], 1.0);
  EXPECT_DOUBLE_EQ(samples.rowCentres.z[0], 0.5);
  try {
    SampleDrawnFaces(scene.soup, {0, 1}, scene.polygon, 0.5, 11);
    ADD_FAILURE() << "12 samples passed a limit of 11";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "0.5 m makes more than 11 samples over the faces, the limit; use a coarser spacing");
  }
}

// Rows follow the faces, not the triangles, in the order the triangles
// are listed.
TEST(SampleDrawnFaces, OneRowPerDrawnFace) {
  Drawn scene;
  scene.Add({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
  scene.Add({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}});
  scene.Add({{1, 0, 0}, {1, 1, 0}, {0, 0, 1}});
  ASSERT_EQ(scene.polygon, (std::vector<int32_t>{0, 0, 1, 2}));
  const DrawnFaceSamples samples = SampleDrawnFaces(scene.soup, {3, 0, 1}, scene.polygon, std::nullopt, 100);
  EXPECT_EQ(samples.RowCount(), 2);
  EXPECT_EQ(samples.rowOfTriangle, (std::vector<int32_t>{0, 1, 1}));
  EXPECT_EQ(samples.row, (std::vector<int32_t>{0, 1, 1}));
}

TEST(DrawnFaceResults, AreaWeightedMeansAndTheirVerdict) {
  DrawnFaceSamples faces;
  faces.rowCentres.x = faces.rowCentres.y = faces.rowCentres.z = {0, 0};
  // Row 0: a quarter of its area at 0 minutes, the rest at 100; row 1 has
  // no area, so its samples count alike.
  faces.row = {0, 0, 1, 1};
  faces.area = {1, 3, 0, 0};
  std::vector<SampleResult> samples(4);
  const int minutes[4] = {0, 100, 30, 61};
  for (size_t s = 0; s < 4; ++s) {
    samples[s].sunshineMinutes = samples[s].validMinutes = samples[s].worstDayValidMinutes = minutes[s];
    samples[s].longestRunMinutes = minutes[s] / 2;
    samples[s].worstDay = static_cast<int>(s);
  }
  for (const int require : {75, 76}) {
    SCOPED_TRACE(require);
    const std::vector<SampleResult> rows = DrawnFaceResults(faces, samples, require);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].sunshineMinutes, 75);
    EXPECT_EQ(rows[0].validMinutes, 75);
    EXPECT_EQ(rows[0].longestRunMinutes, 38);  // 0.75 * 50 = 37.5, to the nearest minute
    EXPECT_EQ(rows[0].worstDayValidMinutes, 75);
    EXPECT_EQ(rows[0].pass, require <= 75);
    EXPECT_EQ(rows[0].worstDay, 0);  // the day of its least-lit sample
    EXPECT_EQ(rows[1].sunshineMinutes, 46);  // (30 + 61) / 2 = 45.5
  }
}

}  // namespace
}  // namespace zenora::analysis
