#ifndef ZENORA_SUNSHINE_TEST_SCENE_H
#define ZENORA_SUNSHINE_TEST_SCENE_H

// Random sunshine scenes for the GPU back-ends' tests: an obstacle triangle
// soup, samples among and on the obstacles, sun directions above the horizon
// and step minutes, all from a fixed seed.

#include <zenora/triangle_soup_testing.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace zenora::testing {

struct SunSeries {
  std::vector<double> x, y, z;
  std::vector<int32_t> minutes;
  int Count() const { return static_cast<int>(x.size()); }
  void Add(double dx, double dy, double dz, int32_t stepMinutes) {
    x.push_back(dx);
    y.push_back(dy);
    z.push_back(dz);
    minutes.push_back(stepMinutes);
  }
};

struct Samples {
  std::vector<double> x, y, z;
  int Count() const { return static_cast<int>(x.size()); }
  void Add(double px, double py, double pz) {
    x.push_back(px);
    y.push_back(py);
    z.push_back(pz);
  }
};

// The minutes of every step: what a sample gets when nothing blocks it.
inline int32_t TotalMinutes(const SunSeries& sun) {
  int32_t total = 0;
  for (int32_t stepMinutes : sun.minutes) {
    total += stepMinutes;
  }
  return total;
}

// Half-length larger than the scene below.
constexpr double kSceneHalfLength = 100.0;

// Small obstacles scattered over a 20 x 20 block up to 8 high, some of them
// sharing an edge with the previous one, as in a mesh.
inline TriangleSoup RandomSoup(std::mt19937& random, int triangleCount) {
  std::uniform_real_distribution<double> across(-10.0, 10.0);
  std::uniform_real_distribution<double> height(0.0, 8.0);
  std::uniform_real_distribution<double> offset(-3.0, 3.0);
  std::bernoulli_distribution sharesEdge(0.3);
  TriangleSoup soup;
  for (int index = 0; index < triangleCount; ++index) {
    if (index > 0 && sharesEdge(random)) {
      const double bx = soup.x2.back(), by = soup.y2.back(), bz = soup.z2.back();
      const double cx = soup.x3.back(), cy = soup.y3.back(), cz = soup.z3.back();
      soup.Add(bx, by, bz, cx, cy, cz, bx + offset(random), by + offset(random),
               bz + offset(random));
      continue;
    }
    const double cx = across(random), cy = across(random), cz = height(random);
    soup.Add(cx + offset(random), cy + offset(random), cz + offset(random), cx + offset(random),
             cy + offset(random), cz + offset(random), cx + offset(random), cy + offset(random),
             cz + offset(random));
  }
  return soup;
}

// Sun directions at 5 to 85 degrees of elevation from every azimuth; a step
// is worth 1 to 60 minutes.
inline SunSeries RandomSunSeries(std::mt19937& random, int rayCount) {
  std::uniform_real_distribution<double> azimuth(0.0, 6.283185307179586);
  std::uniform_real_distribution<double> elevation(0.087, 1.484);
  std::uniform_int_distribution<int32_t> minutes(1, 60);
  SunSeries series;
  for (int step = 0; step < rayCount; ++step) {
    const double up = elevation(random);
    const double around = azimuth(random);
    series.Add(std::cos(up) * std::cos(around), std::cos(up) * std::sin(around), std::sin(up),
               minutes(random));
  }
  return series;
}

// Free samples among the obstacles, and every fourth one at a triangle's
// centroid, where crossings lie near the fraction limits.
inline Samples RandomSamples(std::mt19937& random, const TriangleSoup& soup, int sampleCount) {
  std::uniform_real_distribution<double> across(-10.0, 10.0);
  std::uniform_real_distribution<double> height(0.0, 4.0);
  Samples samples;
  for (int index = 0; index < sampleCount; ++index) {
    if (index % 4 == 3 && soup.Count() > 0) {
      const int triangle = index % soup.Count();
      samples.Add((soup.x1[triangle] + soup.x2[triangle] + soup.x3[triangle]) / 3.0,
                  (soup.y1[triangle] + soup.y2[triangle] + soup.y3[triangle]) / 3.0,
                  (soup.z1[triangle] + soup.z2[triangle] + soup.z3[triangle]) / 3.0);
      continue;
    }
    samples.Add(across(random), across(random), height(random));
  }
  return samples;
}

// The centroids of a soup's triangles: the face centres of a mesh.
inline Samples Centroids(const TriangleSoup& soup) {
  Samples centres;
  for (int index = 0; index < soup.Count(); ++index) {
    centres.Add((soup.x1[index] + soup.x2[index] + soup.x3[index]) / 3.0,
                (soup.y1[index] + soup.y2[index] + soup.y3[index]) / 3.0,
                (soup.z1[index] + soup.z2[index] + soup.z3[index]) / 3.0);
  }
  return centres;
}

}  // namespace zenora::testing

#endif
