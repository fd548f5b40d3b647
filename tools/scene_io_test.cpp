#include "scene_io.h"

#include <gtest/gtest.h>

#include <string>

namespace zenora::tool {
namespace {

TEST(ParseObj, TriangulatesPolygonsAndKeepsGroups) {
  const std::string text =
      "# a quad and a triangle\n"
      "v 0 0 0\nv 4 0 0\nv 4 2 0\nv 0 2 0\nv 0 0 3\n"
      "g ground\nf 1 2 3 4\n"
      "o wall\nf 1/1 2/2 -1/3\n";
  const TriangleSoup soup = ParseObj(text, "scene.obj");
  ASSERT_EQ(soup.Count(), 3);
  ASSERT_EQ(soup.groupNames.size(), 2u);
  EXPECT_EQ(soup.group[0], soup.GroupIndex("ground"));
  EXPECT_EQ(soup.group[2], soup.GroupIndex("wall"));
  EXPECT_EQ(soup.v3z[2], 3.0);
  const Bounds bounds = BoundsOf(soup);
  EXPECT_EQ(bounds.maxX, 4.0);
  EXPECT_EQ(bounds.maxZ, 3.0);
}

TEST(ParseObj, ErrorsNameFileAndLine) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"v 1 2\n", "scene.obj:1: vertex needs three coordinates"},
      {"v 0 0 0\nv 1 2 x\n", "scene.obj:2: bad vertex coordinate 'x'"},
      {"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 4\n", "scene.obj:4: face vertex 4 does not exist (the file has 3 vertices)"},
      {"v 0 0 0\nf 1 1\n", "scene.obj:2: face needs at least three vertices"},
      {"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 a\n", "scene.obj:4: bad face vertex 'a'"},
      {"v 0 0 0\nf -2 1 1\n", "scene.obj:2: face vertex -2 refers before the first vertex"},
      {"v 0 0 0\nbox 1 2\n", "scene.obj:2: unknown OBJ statement 'box'"},
      {"v 0 0 0\nv 1 0 0\n", "scene.obj: no faces: the scene is empty"},
      {"", "scene.obj: no faces: the scene is empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      ParseObj(c.text, "scene.obj");
      ADD_FAILURE() << "no error";
    } catch (const InputError& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
}

TEST(LoadObj, MissingFileIsNamed) {
  try {
    LoadObj("/nonexistent/scene.obj");
    ADD_FAILURE() << "no error";
  } catch (const InputError& error) {
    EXPECT_EQ(std::string(error.what()), "/nonexistent/scene.obj: cannot open OBJ file");
  }
}

TEST(ParsePointsCsv, ThreeNumbersPerLineWithOptionalHeader) {
  const PointSet points = ParsePointsCsv("x,y,z\n# comment\n\n1, 2.5 ,-3\n4,5,6e1\n", "p.csv");
  ASSERT_EQ(points.Count(), 2);
  EXPECT_EQ(points.y[0], 2.5);
  EXPECT_EQ(points.z[1], 60.0);

  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"1,2\n", "p.csv:1: expected three numbers x,y,z, got '1,2'"},
      {"1,2,3\nx,y,z\n", "p.csv:2: expected three numbers x,y,z, got 'x,y,z'"},
      {"1,2,3\n4,5,6,7\n", "p.csv:2: expected three numbers x,y,z, got '4,5,6,7'"},
      {"1,2,nan\n", "p.csv:1: expected three numbers x,y,z, got '1,2,nan'"},
      {"x,y,z\n", "p.csv: no points"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      ParsePointsCsv(c.text, "p.csv");
      ADD_FAILURE() << "no error";
    } catch (const InputError& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
}

TEST(DemoScene, ClosedBoxesStandingOnTheSite) {
  const TriangleSoup soup = DemoScene();
  EXPECT_EQ(soup.Count(), 12 * static_cast<int>(DemoBuildings().size()));
  const Bounds bounds = BoundsOf(soup);
  const DemoSite site = DemoSiteArea();
  EXPECT_EQ(bounds.minZ, 0.0);
  EXPECT_GE(bounds.minX, site.minX);
  EXPECT_LE(bounds.maxY, site.maxY);
}

}  // namespace
}  // namespace zenora::tool
