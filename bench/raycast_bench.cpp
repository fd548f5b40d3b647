// Triangle tests per second of RayMesh_Point3d and RayMesh_HitMeshFaceID on
// a synthetic city: box buildings (walls and roof, ten triangles each) on a
// ground plane, sample points on the ground between the buildings and on
// roofs, and a year of hourly sun directions above the horizon.
//
// items/s counts triangle tests: every triangle for the hit-face search, and
// the triangles up to the first blocker for the point test (its early exit).
#include <zenora/Zenora_CPU.h>
#include <zenora/ray_triangle.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace {

namespace geom = zenora::geom;
using geom::Vec3;

struct City {
  std::vector<double> x1, y1, z1, x2, y2, z2, x3, y3, z3;
  std::vector<Vec3> samplePoints;
  double halfLength = 0;

  int32_t Count() const { return static_cast<int32_t>(x1.size()); }

  void AddTriangle(Vec3 a, Vec3 b, Vec3 c) {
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

  void AddQuad(Vec3 a, Vec3 b, Vec3 c, Vec3 d) {
    AddTriangle(a, b, c);
    AddTriangle(a, c, d);
  }
};

// About triangleCount triangles: buildings on a square lattice of 30 m
// plots, footprints 10-24 m, heights 6-60 m, plus two ground triangles.
City MakeCity(int triangleCount) {
  City city;
  const int buildings = (triangleCount - 2) / 10;
  const int perRow = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(buildings))));
  const double plot = 30;
  const double extent = perRow * plot;
  std::mt19937_64 engine(42);
  std::uniform_real_distribution<double> footprint(10, 24);
  std::uniform_real_distribution<double> height(6, 60);
  city.AddQuad({-plot, -plot, 0}, {extent + plot, -plot, 0}, {extent + plot, extent + plot, 0},
               {-plot, extent + plot, 0});
  for (int b = 0; b < buildings; ++b) {
    const double x0 = (b % perRow) * plot;
    const double y0 = (b / perRow) * plot;
    const double x1 = x0 + footprint(engine);
    const double y1 = y0 + footprint(engine);
    const double top = height(engine);
    // Walls: south, east, north, west; then the roof.
    city.AddQuad({x0, y0, 0}, {x1, y0, 0}, {x1, y0, top}, {x0, y0, top});
    city.AddQuad({x1, y0, 0}, {x1, y1, 0}, {x1, y1, top}, {x1, y0, top});
    city.AddQuad({x1, y1, 0}, {x0, y1, 0}, {x0, y1, top}, {x1, y1, top});
    city.AddQuad({x0, y1, 0}, {x0, y0, 0}, {x0, y0, top}, {x0, y1, top});
    city.AddQuad({x0, y0, top}, {x1, y0, top}, {x1, y1, top}, {x0, y1, top});
    // 32 buildings spread over the city carry a sample on the roof and one
    // in the street beside them.
    if (b % std::max(1, buildings / 32) == 0 && city.samplePoints.size() < 64) {
      city.samplePoints.push_back({(x0 + x1) / 2, (y0 + y1) / 2, top + 0.01});
      city.samplePoints.push_back({x1 + 3, y0 + 2, 0.01});
    }
  }
  city.halfLength = 4 * (extent + 2 * plot);
  return city;
}

// A year of hourly sun directions above the horizon at latitude 40 N, from
// the textbook declination and hour-angle formulas (accurate to about a
// degree, which is plenty for a workload).
std::vector<Vec3> YearOfHourlySun(int keepEvery) {
  const double pi = 3.141592653589793;
  const double latitude = 40 * pi / 180;
  std::vector<Vec3> directions;
  int hourIndex = 0;
  for (int day = 1; day <= 365; ++day) {
    const double declination = 23.44 * pi / 180 * std::sin(2 * pi * (284 + day) / 365.0);
    for (int hour = 0; hour < 24; ++hour) {
      const double hourAngle = (hour + 0.5 - 12) * 15 * pi / 180;
      // East-north-up components of the direction towards the sun.
      const double up = std::sin(latitude) * std::sin(declination) +
                        std::cos(latitude) * std::cos(declination) * std::cos(hourAngle);
      const double east = -std::cos(declination) * std::sin(hourAngle);
      const double north = std::cos(latitude) * std::sin(declination) -
                           std::sin(latitude) * std::cos(declination) * std::cos(hourAngle);
      if (up > 0.01 && hourIndex++ % keepEvery == 0) {
        const double length = std::sqrt(up * up + east * east + north * north);
        directions.push_back({east / length, north / length, up / length});
      }
    }
  }
  return directions;
}

struct Workload {
  City city;
  std::vector<Vec3> directions;
  std::vector<int64_t> pointTests;  // triangle tests of the point test, per pair
  std::vector<std::size_t> visitOrder;  // pairs shuffled, so a short run samples them all
};

int KeepEvery(int triangleCount) {
  return triangleCount >= 100000 ? 97 : triangleCount >= 10000 ? 11 : 1;  // ~45, ~400, all 4362
}

const Workload& GetWorkload(int triangleCount) {
  static std::vector<std::pair<int, Workload*>> cache;
  for (const auto& [count, workload] : cache) {
    if (count == triangleCount) {
      return *workload;
    }
  }
  // Kept for the whole run: a workload is built once per size, untimed.
  auto* workload = new Workload;
  workload->city = MakeCity(triangleCount);
  workload->directions = YearOfHourlySun(KeepEvery(triangleCount));
  const City& city = workload->city;
  const geom::TriangleSoupView soup{city.x1.data(), city.y1.data(), city.z1.data(),
                                    city.x2.data(), city.y2.data(), city.z2.data(),
                                    city.x3.data(), city.y3.data(), city.z3.data()};
  for (const Vec3& point : city.samplePoints) {
    for (const Vec3& towardSun : workload->directions) {
      int64_t tests = city.Count();
      for (int i = 0; i < city.Count(); ++i) {
        Vec3 v1, v2, v3;
        geom::LoadTriangle(soup, i, &v1, &v2, &v3);
        if (geom::JudgeRayBlockedByTriangle(point, towardSun, city.halfLength, v1, v2, v3,
                                            geom::kPointFractionLimit)) {
          tests = i + 1;
          break;
        }
      }
      workload->pointTests.push_back(tests);
    }
  }
  workload->visitOrder.resize(workload->pointTests.size());
  for (std::size_t pair = 0; pair < workload->visitOrder.size(); ++pair) {
    workload->visitOrder[pair] = pair;
  }
  std::shuffle(workload->visitOrder.begin(), workload->visitOrder.end(), std::mt19937_64(7));
  cache.emplace_back(triangleCount, workload);
  return *workload;
}

void BM_RayMeshPoint3d(benchmark::State& state) {
  const Workload& work = GetWorkload(static_cast<int>(state.range(0)));
  const City& city = work.city;
  const std::size_t pairs = city.samplePoints.size() * work.directions.size();
  std::size_t visit = 0;
  int64_t tests = 0;
  int64_t blockedCount = 0;
  for (auto _ : state) {
    const std::size_t pair = work.visitOrder[visit];
    const Vec3& point = city.samplePoints[pair / work.directions.size()];
    const Vec3& towardSun = work.directions[pair % work.directions.size()];
    unsigned char blocked = 0;
    RayMesh_Point3d(0, city.halfLength, city.Count(), city.x1.data(), city.y1.data(),
                    city.z1.data(), city.x2.data(), city.y2.data(), city.z2.data(),
                    city.x3.data(), city.y3.data(), city.z3.data(), point.x, point.y, point.z,
                    towardSun.x, towardSun.y, towardSun.z, &blocked);
    benchmark::DoNotOptimize(blocked);
    blockedCount += blocked;
    tests += work.pointTests[pair];
    visit = (visit + 1) % pairs;
  }
  state.SetItemsProcessed(tests);
  state.counters["triangles"] = city.Count();
  state.counters["sunSteps"] = static_cast<double>(work.directions.size());
  state.counters["blockedShare"] =
      static_cast<double>(blockedCount) / static_cast<double>(state.iterations());
}

void BM_RayMeshHitMeshFaceID(benchmark::State& state) {
  const Workload& work = GetWorkload(static_cast<int>(state.range(0)));
  const City& city = work.city;
  const std::size_t pairs = city.samplePoints.size() * work.directions.size();
  std::size_t visit = 0;
  for (auto _ : state) {
    const std::size_t pair = work.visitOrder[visit];
    const Vec3& point = city.samplePoints[pair / work.directions.size()];
    const Vec3& towardSun = work.directions[pair % work.directions.size()];
    // The rendering ray: from a virtual sun position through the sample.
    const Vec3 sunSide = geom::RaySunSideEnd(point, towardSun, city.halfLength);
    const Vec3 farEnd = geom::RayFarEnd(point, towardSun, city.halfLength);
    double fraction = 0;
    int32_t triangle = 0;
    RayMesh_HitMeshFaceID(0, city.Count(), city.x1.data(), city.y1.data(), city.z1.data(),
                          city.x2.data(), city.y2.data(), city.z2.data(), city.x3.data(),
                          city.y3.data(), city.z3.data(), sunSide.x, sunSide.y, sunSide.z,
                          farEnd.x, farEnd.y, farEnd.z, &fraction, &triangle);
    benchmark::DoNotOptimize(fraction);
    benchmark::DoNotOptimize(triangle);
    visit = (visit + 1) % pairs;
  }
  state.SetItemsProcessed(state.iterations() * city.Count());
  state.counters["triangles"] = city.Count();
  state.counters["sunSteps"] = static_cast<double>(work.directions.size());
}

BENCHMARK(BM_RayMeshPoint3d)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RayMeshHitMeshFaceID)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
