#ifndef ZENORA_CULLING_SCENES_H
#define ZENORA_CULLING_SCENES_H

// Scenes on which the back-ends' culled paths must give the full scan's
// answers: random soups, the seeded box city, and scenes built to catch a
// culling that is not conservative (ends exactly on triangles, axis-parallel
// rays and walls, boxes of zero extent, huge and tiny coordinates, NaN and
// infinite vertices, suns at the horizon).

#include <zenora/box_city.h>
#include <zenora/ray_triangle.h>
#include <zenora/sunshine_test_scene.h>
#include <zenora/triangle_soup_testing.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace zenora::testing {

struct CullingScene {
  std::string name;
  TriangleSoup soup;
  Samples points;
  SunSeries sun;
  double halfLength = kSceneHalfLength;
};

namespace culling_scenes_detail {

// Suns along the axes, just above the horizon and at random, so slab tests
// meet zero and tiny slopes.
inline SunSeries StressSuns(std::mt19937& random) {
  SunSeries sun = RandomSunSeries(random, 6);
  sun.Add(0, 0, 1, 7);
  sun.Add(1, 0, 1e-9, 5);
  sun.Add(0, -1, 1e-3, 3);
  sun.Add(std::sqrt(0.5), std::sqrt(0.5), 0, 2);  // on the horizon
  sun.Add(-0.6, 0.0, 0.8, 11);
  sun.Add(0.0, 0.6, 0.8, 13);
  return sun;
}

inline void AddWall(TriangleSoup* soup, double x0, double y0, double x1, double y1, double z0,
                    double z1) {
  soup->Add(x0, y0, z0, x1, y1, z0, x1, y1, z1);
  soup->Add(x0, y0, z0, x1, y1, z1, x0, y0, z1);
}

}  // namespace culling_scenes_detail

inline std::vector<CullingScene> CullingScenes() {
  using culling_scenes_detail::AddWall;
  using culling_scenes_detail::StressSuns;
  std::vector<CullingScene> scenes;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();

  for (const unsigned seed : {3u, 17u}) {
    std::mt19937 random(seed);
    CullingScene scene;
    scene.name = "Random" + std::to_string(seed);
    scene.soup = RandomSoup(random, 300);
    scene.sun = RandomSunSeries(random, 12);
    scene.points = RandomSamples(random, scene.soup, 400);
    scenes.push_back(scene);
  }

  {
    const test::BoxCity city = test::MakeBoxCity(1500, 300, 5);
    CullingScene scene;
    scene.name = "BoxCity";
    for (int index = 0; index < city.Count(); ++index) {
      scene.soup.Add(city.x1[index], city.y1[index], city.z1[index], city.x2[index],
                     city.y2[index], city.z2[index], city.x3[index], city.y3[index],
                     city.z3[index]);
    }
    for (const geom::Vec3& p : city.groundSamples) scene.points.Add(p.x, p.y, p.z);
    for (const geom::Vec3& p : city.facadeSamples) scene.points.Add(p.x, p.y, p.z);
    std::mt19937 random(23);
    scene.sun = StressSuns(random);
    scene.halfLength = city.halfLength;
    scenes.push_back(scene);
  }

  {
    // Axis-parallel walls and a roof, points at their vertices, on their
    // edges and faces, and sun-side ends exactly on a triangle.
    std::mt19937 random(29);
    CullingScene scene;
    scene.name = "AxisWallsAndTouchingEnds";
    AddWall(&scene.soup, 0, 0, 4, 0, 0, 3);
    AddWall(&scene.soup, 4, 0, 4, 4, 0, 3);
    AddWall(&scene.soup, 4, 4, 0, 4, 0, 3);
    AddWall(&scene.soup, 0, 4, 0, 0, 0, 3);
    scene.soup.Add(0, 0, 3, 4, 0, 3, 4, 4, 3);
    scene.soup.Add(0, 0, 3, 4, 4, 3, 0, 4, 3);
    scene.sun = StressSuns(random);
    for (const double x : {-1.0, 0.0, 2.0, 4.0, 5.0}) {
      for (const double y : {-1.0, 0.0, 2.0, 4.0}) {
        for (const double z : {0.0, 1.5, 3.0}) scene.points.Add(x, y, z);
      }
    }
    // Triangles through the sun-side end of the first point's rays.
    const geom::Vec3 p{2, -1, 1};
    scene.points.Add(p.x, p.y, p.z);
    for (int step = 0; step < scene.sun.Count(); ++step) {
      const geom::Vec3 end = geom::RaySunSideEnd(
          p, {scene.sun.x[step], scene.sun.y[step], scene.sun.z[step]}, scene.halfLength);
      scene.soup.Add(end.x, end.y, end.z, end.x + 1, end.y, end.z, end.x, end.y + 1, end.z - 1);
    }
    scenes.push_back(scene);
  }

  {
    // Boxes of zero extent (points, axis segments, flat triangles) among
    // NaN and infinite vertices.
    std::mt19937 random(31);
    CullingScene scene;
    scene.name = "ZeroExtentNaNInfinite";
    scene.soup.Add(1, 1, 1, 1, 1, 1, 1, 1, 1);
    scene.soup.Add(0, 1, 2, 3, 1, 2, 5, 1, 2);
    scene.soup.Add(-2, -2, 2, 2, -2, 2, 0, 2, 2);
    scene.soup.Add(nan, 0, 3, 1, 0, 3, 0, 1, 3);
    scene.soup.Add(-3, -3, 4, inf, -3, 4, -3, 3, 4);
    scene.soup.Add(0, 0, nan, 0, 0, nan, 0, 0, nan);
    scene.soup.Add(-1, -1, 5, 1, -1, 5, 0, 1, -inf);
    const TriangleSoup more = RandomSoup(random, 60);
    for (int index = 0; index < more.Count(); ++index) scene.soup.Add(more.At(index));
    scene.sun = StressSuns(random);
    scene.points = RandomSamples(random, scene.soup, 120);
    scene.points.Add(1, 1, 0);
    scene.points.Add(0, 0, 0);
    scene.points.Add(nan, 0, 0);
    scenes.push_back(scene);
  }

  for (const double scale : {1e15, 1e-200}) {
    std::mt19937 random(37);
    CullingScene scene;
    scene.name = scale > 1 ? "HugeCoordinates" : "TinyCoordinates";
    const TriangleSoup base = RandomSoup(random, 150);
    for (int index = 0; index < base.Count(); ++index) {
      const Triangle t = base.At(index);
      scene.soup.Add(t.v1.x * scale, t.v1.y * scale, t.v1.z * scale, t.v2.x * scale,
                     t.v2.y * scale, t.v2.z * scale, t.v3.x * scale, t.v3.y * scale,
                     t.v3.z * scale);
    }
    scene.sun = StressSuns(random);
    const Samples base_points = RandomSamples(random, base, 150);
    for (int index = 0; index < base_points.Count(); ++index) {
      scene.points.Add(base_points.x[index] * scale, base_points.y[index] * scale,
                       base_points.z[index] * scale);
    }
    scene.halfLength = kSceneHalfLength * scale;
    scenes.push_back(scene);
  }
  return scenes;
}

}  // namespace zenora::testing

#endif
