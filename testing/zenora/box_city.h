#ifndef ZENORA_CPU_BOX_CITY_H
#define ZENORA_CPU_BOX_CITY_H

// A seeded box city for tests and benchmarks: a ground plane and box
// buildings (four walls and a roof, ten triangles each) on a 1 km square,
// with sample points in the streets and on the façades, and a year of
// hourly sun directions.

#include <zenora/ray_triangle.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace zenora::test {

struct BoxCity {
  std::vector<double> x1, y1, z1, x2, y2, z2, x3, y3, z3;
  std::vector<geom::Vec3> groundSamples;
  std::vector<geom::Vec3> facadeSamples;
  double halfLength = 4000;  // longer than the city's diagonal

  int32_t Count() const { return static_cast<int32_t>(x1.size()); }

  geom::TriangleSoupView View() const {
    return {x1.data(), y1.data(), z1.data(), x2.data(), y2.data(),
            z2.data(), x3.data(), y3.data(), z3.data()};
  }

  void AddTriangle(geom::Vec3 a, geom::Vec3 b, geom::Vec3 c) {
    x1.push_back(a.x);
    y1.push_back(a.y);
    z1.push_back(a.z);
    x2.push_back(b.x);
    y2.push_back(b.y);
    z2.push_back(b.z);
    x3.push_back(c.x);
    y3.push_back(c.y);
    z3.push_back(c.z);
  }

  void AddQuad(geom::Vec3 a, geom::Vec3 b, geom::Vec3 c, geom::Vec3 d) {
    AddTriangle(a, b, c);
    AddTriangle(a, c, d);
  }
};

// About triangleCount triangles: buildings on a square lattice of plots
// filling 1 km, footprints 35-80 % of a plot, heights 6-60 m; up to
// sampleCount street samples (z = 0) and as many façade samples (mid-height,
// 5 cm in front of a wall).
inline BoxCity MakeBoxCity(int triangleCount, int sampleCount, uint64_t seed) {
  BoxCity city;
  const int buildings = triangleCount > 12 ? (triangleCount - 2) / 10 : 1;
  const int perRow = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(buildings))));
  const double side = 1000;
  const double plot = side / perRow;
  std::mt19937_64 engine(seed);
  std::uniform_real_distribution<double> share(0.35, 0.8);
  std::uniform_real_distribution<double> unit(0, 1);
  std::uniform_real_distribution<double> height(6, 60);
  city.AddQuad({-100, -100, 0}, {side + 100, -100, 0}, {side + 100, side + 100, 0},
               {-100, side + 100, 0});
  const int sampleEvery = std::max(1, buildings / std::max(1, sampleCount));
  for (int b = 0; b < buildings; ++b) {
    const double width = share(engine) * plot;
    const double depth = share(engine) * plot;
    const double x0 = (b % perRow) * plot + unit(engine) * (plot - width);
    const double y0 = (b / perRow) * plot + unit(engine) * (plot - depth);
    const double x1 = x0 + width;
    const double y1 = y0 + depth;
    const double top = height(engine);
    city.AddQuad({x0, y0, 0}, {x1, y0, 0}, {x1, y0, top}, {x0, y0, top});
    city.AddQuad({x1, y0, 0}, {x1, y1, 0}, {x1, y1, top}, {x1, y0, top});
    city.AddQuad({x1, y1, 0}, {x0, y1, 0}, {x0, y1, top}, {x1, y1, top});
    city.AddQuad({x0, y1, 0}, {x0, y0, 0}, {x0, y0, top}, {x0, y1, top});
    city.AddQuad({x0, y0, top}, {x1, y0, top}, {x1, y1, top}, {x0, y1, top});
    if (b % sampleEvery == 0 &&
        static_cast<int>(city.groundSamples.size()) < sampleCount) {
      // In the street just beyond the east wall, and on one façade.
      city.groundSamples.push_back({x1 + 0.5 * (plot - width) * unit(engine) + 0.01,
                                    y0 + depth * unit(engine), 0});
      const double along = unit(engine);
      const double z = top * (0.2 + 0.6 * unit(engine));
      switch (b / sampleEvery % 4) {
        case 0: city.facadeSamples.push_back({x0 + along * width, y0 - 0.05, z}); break;
        case 1: city.facadeSamples.push_back({x1 + 0.05, y0 + along * depth, z}); break;
        case 2: city.facadeSamples.push_back({x0 + along * width, y1 + 0.05, z}); break;
        default: city.facadeSamples.push_back({x0 - 0.05, y0 + along * depth, z}); break;
      }
    }
  }
  return city;
}

// Hourly sun directions of a year above the horizon at latitude 40 N, from
// the textbook declination and hour-angle formulas (about a degree, plenty
// for a workload). Unit vectors towards the sun, z > 0.
inline std::vector<geom::Vec3> YearOfHourlySuns() {
  const double pi = 3.141592653589793;
  const double latitude = 40 * pi / 180;
  std::vector<geom::Vec3> directions;
  for (int day = 1; day <= 365; ++day) {
    const double declination = 23.44 * pi / 180 * std::sin(2 * pi * (284 + day) / 365.0);
    for (int hour = 0; hour < 24; ++hour) {
      const double hourAngle = (hour + 0.5 - 12) * 15 * pi / 180;
      const double up = std::sin(latitude) * std::sin(declination) +
                        std::cos(latitude) * std::cos(declination) * std::cos(hourAngle);
      const double east = -std::cos(declination) * std::sin(hourAngle);
      const double north = std::cos(latitude) * std::sin(declination) -
                           std::sin(latitude) * std::cos(declination) * std::cos(hourAngle);
      if (up > 0) {
        const double length = std::sqrt(up * up + east * east + north * north);
        directions.push_back({east / length, north / length, up / length});
      }
    }
  }
  return directions;
}

}  // namespace zenora::test

#endif
