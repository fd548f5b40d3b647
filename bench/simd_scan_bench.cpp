// Rays per second of the CPU library's per-call scans, scalar against the
// vector filters, on one thread: the point test (RayMesh_Point3d), the
// face-centre test (RayMesh_MeshFaceCenter), the nearest hit
// (RayMesh_HitMeshFaceID) and the grid judgement (JudgePointIsInTriangle,
// grid points per second). Both paths run the code behind the exports (the
// exports pick one for the whole process, ZENORA_CPU_SCALAR=1 the scalar).
//
// Scene: a seeded box city (buildings of ten triangles on a lattice of 30 m
// plots, a ground plane) at about 10k and 100k triangles; samples on roofs
// and in the streets, face centres of walls and roofs, a year of hourly suns
// thinned to fit; the grid is the city clipped at 1 m and cast on that plane
// for a few suns. Each measurement runs one fixed list of rays; scalar and
// vector alternate, several rounds; the table gives medians and the ratio of
// medians, and checks that both paths gave the same answers.
//
// Usage: simd_scan_bench [rounds (default 5)] [triangle counts...]
#include "simd_scan.h"

#include <zenora/Zenora_CPU.h>
#include <zenora/ray_triangle.h>
#include <zenora/wrapping.h>

#include <hwy/targets.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

namespace cpu = zenora::cpu;
namespace geom = zenora::geom;
using geom::Vec3;

struct Soup {
  std::vector<double> x1, y1, z1, x2, y2, z2, x3, y3, z3;

  int32_t Count() const { return static_cast<int32_t>(x1.size()); }
  geom::TriangleSoupView View() const {
    return {x1.data(), y1.data(), z1.data(), x2.data(), y2.data(),
            z2.data(), x3.data(), y3.data(), z3.data()};
  }
  void Add(Vec3 a, Vec3 b, Vec3 c) {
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
    Add(a, b, c);
    Add(a, c, d);
  }
};

struct City {
  Soup soup;
  std::vector<Vec3> samples;  // roofs and streets
  double extent = 0;
  double halfLength = 0;
};

City MakeCity(int triangleCount) {
  City city;
  const int buildings = (triangleCount - 2) / 10;
  const int perRow = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(buildings))));
  const double plot = 30;
  city.extent = perRow * plot;
  std::mt19937_64 engine(42);
  std::uniform_real_distribution<double> footprint(10, 24);
  std::uniform_real_distribution<double> height(6, 60);
  const double extent = city.extent;
  city.soup.AddQuad({-plot, -plot, 0}, {extent + plot, -plot, 0},
                    {extent + plot, extent + plot, 0}, {-plot, extent + plot, 0});
  for (int b = 0; b < buildings; ++b) {
    const double x0 = (b % perRow) * plot;
    const double y0 = (b / perRow) * plot;
    const double x1 = x0 + footprint(engine);
    const double y1 = y0 + footprint(engine);
    const double top = height(engine);
    city.soup.AddQuad({x0, y0, 0}, {x1, y0, 0}, {x1, y0, top}, {x0, y0, top});
    city.soup.AddQuad({x1, y0, 0}, {x1, y1, 0}, {x1, y1, top}, {x1, y0, top});
    city.soup.AddQuad({x1, y1, 0}, {x0, y1, 0}, {x0, y1, top}, {x1, y1, top});
    city.soup.AddQuad({x0, y1, 0}, {x0, y0, 0}, {x0, y0, top}, {x0, y1, top});
    city.soup.AddQuad({x0, y0, top}, {x1, y0, top}, {x1, y1, top}, {x0, y1, top});
    if (b % std::max(1, buildings / 32) == 0 && city.samples.size() < 64) {
      city.samples.push_back({(x0 + x1) / 2, (y0 + y1) / 2, top + 0.01});
      city.samples.push_back({x1 + 3, y0 + 2, 0.01});
    }
  }
  city.halfLength = 4 * (extent + 2 * plot);
  return city;
}

// Hourly suns above the horizon over a year at 40 N (textbook formulas).
std::vector<Vec3> YearOfHourlySun() {
  const double pi = 3.141592653589793;
  const double latitude = 40 * pi / 180;
  std::vector<Vec3> directions;
  for (int day = 1; day <= 365; ++day) {
    const double declination = 23.44 * pi / 180 * std::sin(2 * pi * (284 + day) / 365.0);
    for (int hour = 0; hour < 24; ++hour) {
      const double hourAngle = (hour + 0.5 - 12) * 15 * pi / 180;
      const double up = std::sin(latitude) * std::sin(declination) +
                        std::cos(latitude) * std::cos(declination) * std::cos(hourAngle);
      const double east = -std::cos(declination) * std::sin(hourAngle);
      const double north = std::cos(latitude) * std::sin(declination) -
                           std::sin(latitude) * std::cos(declination) * std::cos(hourAngle);
      if (up > 0.01) {
        const double length = std::sqrt(up * up + east * east + north * north);
        directions.push_back({east / length, north / length, up / length});
      }
    }
  }
  return directions;
}

struct Ray {
  Vec3 point;
  Vec3 towardSun;
  int32_t face;  // the face a face centre lies on; -1 for samples
};

double Seconds(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// One test at one size: runs(path) performs the fixed work and returns a
// checksum of its answers; `items` is the number of rays (or grid points).
struct Case {
  std::string name;
  int64_t items;
  std::function<uint64_t(cpu::ScanPath)> run;
};

struct Row {
  std::string name;
  int triangles;
  double scalarRate;
  double simdRate;
  bool equal;
};

// The first `wanted` rays of `all` (cycled): the same list on every run.
std::vector<Ray> TakeRays(const std::vector<Ray>& all, std::size_t wanted) {
  std::vector<Ray> rays;
  for (std::size_t i = 0; i < wanted; ++i) {
    rays.push_back(all[i % all.size()]);
  }
  return rays;
}

// work: triangle tests per measurement (about), so that every size takes
// about as long and the lists do not depend on timing.
std::vector<Case> MakeCases(const City& city, const std::vector<Vec3>& suns, double work) {
  const Soup& soup = city.soup;
  const geom::TriangleSoupView view = soup.View();
  const int32_t count = soup.Count();
  std::mt19937_64 engine(7);

  // Sample rays: every sample with every sun, shuffled.
  std::vector<Ray> sampleRays;
  for (const Vec3& point : city.samples) {
    for (const Vec3& sun : suns) {
      sampleRays.push_back({point, sun, -1});
    }
  }
  std::shuffle(sampleRays.begin(), sampleRays.end(), engine);
  // Face-centre rays: walls and roofs spread over the city, each with suns.
  std::vector<Ray> faceRays;
  const int32_t faceStep = std::max(1, count / 97);
  for (int32_t face = 2; face < count; face += faceStep) {
    const Vec3 centre{(soup.x1[face] + soup.x2[face] + soup.x3[face]) / 3,
                      (soup.y1[face] + soup.y2[face] + soup.y3[face]) / 3,
                      (soup.z1[face] + soup.z2[face] + soup.z3[face]) / 3};
    for (std::size_t s = static_cast<std::size_t>(face) % 13; s < suns.size(); s += 13) {
      faceRays.push_back({centre, suns[s], face});
    }
  }
  std::shuffle(faceRays.begin(), faceRays.end(), engine);

  std::vector<Case> cases;
  const double halfLength = city.halfLength;
  const std::size_t rayCount =
      std::max<std::size_t>(32, static_cast<std::size_t>(work / static_cast<double>(count)));
  {
    auto one = [=](cpu::ScanPath path, const Ray& ray) {
      return cpu::ScanRayBlocked(path, view, count, ray.point, ray.towardSun, halfLength, -1,
                                 geom::kPointFractionLimit);
    };
    auto rays = std::make_shared<std::vector<Ray>>(
        TakeRays(sampleRays, rayCount));
    cases.push_back({"RayMesh_Point3d", static_cast<int64_t>(rays->size()),
                     [=](cpu::ScanPath path) {
                       uint64_t sum = 0;
                       for (std::size_t i = 0; i < rays->size(); ++i) {
                         sum = sum * 3 + (one(path, (*rays)[i]) ? 1 : 0);
                       }
                       return sum;
                     }});
  }
  {
    auto one = [=](cpu::ScanPath path, const Ray& ray) {
      return cpu::ScanRayBlocked(path, view, count, ray.point, ray.towardSun, halfLength,
                                 ray.face, geom::kFaceCentreFractionLimit);
    };
    auto rays = std::make_shared<std::vector<Ray>>(
        TakeRays(faceRays, rayCount));
    cases.push_back({"RayMesh_MeshFaceCenter", static_cast<int64_t>(rays->size()),
                     [=](cpu::ScanPath path) {
                       uint64_t sum = 0;
                       for (std::size_t i = 0; i < rays->size(); ++i) {
                         sum = sum * 3 + (one(path, (*rays)[i]) ? 1 : 0);
                       }
                       return sum;
                     }});
  }
  {
    // The rendering segment: from the virtual sun position through the sample.
    auto one = [=](cpu::ScanPath path, const Ray& ray) {
      double fraction = 0;
      int triangle = 0;
      cpu::ScanNearestHit(path, view, count, geom::RaySunSideEnd(ray.point, ray.towardSun, halfLength),
                          geom::RayFarEnd(ray.point, ray.towardSun, halfLength), &fraction,
                          &triangle);
      uint64_t bits;
      std::memcpy(&bits, &fraction, sizeof bits);
      return bits ^ static_cast<uint64_t>(static_cast<uint32_t>(triangle));
    };
    auto rays = std::make_shared<std::vector<Ray>>(
        TakeRays(sampleRays, rayCount));
    cases.push_back({"RayMesh_HitMeshFaceID", static_cast<int64_t>(rays->size()),
                     [=](cpu::ScanPath path) {
                       uint64_t sum = 0;
                       for (std::size_t i = 0; i < rays->size(); ++i) {
                         sum = sum * 31 + one(path, (*rays)[i]);
                       }
                       return sum;
                     }});
  }
  {
    // Grid: clip at 1 m, keep the filled slots, cast them for a few suns.
    const double planeZ = 1.0;
    const std::size_t slots = 2 * static_cast<std::size_t>(count);
    Soup clipped;
    for (std::vector<double>* array : {&clipped.x1, &clipped.y1, &clipped.z1, &clipped.x2,
                                       &clipped.y2, &clipped.z2, &clipped.x3, &clipped.y3,
                                       &clipped.z3}) {
      array->assign(slots, 0);
    }
    std::vector<int32_t> flags(slots, -1);
    ConstructTriangle(0, count, planeZ, soup.x1.data(), soup.y1.data(), soup.z1.data(),
                      soup.x2.data(), soup.y2.data(), soup.z2.data(), soup.x3.data(),
                      soup.y3.data(), soup.z3.data(), clipped.x1.data(), clipped.y1.data(),
                      clipped.z1.data(), clipped.x2.data(), clipped.y2.data(), clipped.z2.data(),
                      clipped.x3.data(), clipped.y3.data(), clipped.z3.data(), flags.data());
    Soup kept;
    for (std::size_t slot = 0; slot < slots; ++slot) {
      if (flags[slot] == 0) {
        kept.Add({clipped.x1[slot], clipped.y1[slot], clipped.z1[slot]},
                 {clipped.x2[slot], clipped.y2[slot], clipped.z2[slot]},
                 {clipped.x3[slot], clipped.y3[slot], clipped.z3[slot]});
      }
    }
    auto shadows = std::make_shared<std::vector<Soup>>();
    for (std::size_t s = 0; s < suns.size(); s += std::max<std::size_t>(1, suns.size() / 4)) {
      Soup cast = kept;
      ProjectionTriangelToPlane(0, kept.Count(), planeZ, 0, kept.x1.data(), kept.y1.data(),
                                kept.z1.data(), kept.x2.data(), kept.y2.data(), kept.z2.data(),
                                kept.x3.data(), kept.y3.data(), kept.z3.data(), suns[s].x,
                                suns[s].y, suns[s].z, cast.x1.data(), cast.y1.data(),
                                cast.z1.data(), cast.x2.data(), cast.y2.data(), cast.z2.data(),
                                cast.x3.data(), cast.y3.data(), cast.z3.data());
      shadows->push_back(std::move(cast));
    }
    // Grid points in rows over the city, as JudgePointIsInTriangle scans them.
    auto pointX = std::make_shared<std::vector<double>>();
    auto pointY = std::make_shared<std::vector<double>>();
    const int side = 200;
    for (int row = 0; row < side; ++row) {
      for (int column = 0; column < side; ++column) {
        pointX->push_back((column + 0.5) * city.extent / side);
        pointY->push_back((row + 0.5) * city.extent / side);
      }
    }
    // The export's loop over a window of points, here every stride-th point
    // so that a short run still samples the whole grid.
    auto judge = [=](cpu::ScanPath path, std::size_t step, std::size_t stride,
                     std::vector<int32_t>* totals) {
      const Soup& cast = (*shadows)[step];
      int remembered = 0;
      for (std::size_t j = 0; j < pointX->size(); j += stride) {
        if (cpu::ScanPointInShadows(path, (*pointX)[j], (*pointY)[j], cast.Count(),
                                    cast.x1.data(), cast.y1.data(), cast.x2.data(),
                                    cast.y2.data(), cast.x3.data(), cast.y3.data(),
                                    &remembered)) {
          (*totals)[j] = zenora::WrappingSubtract((*totals)[j], 60);
        }
      }
    };
    const std::size_t points = pointX->size();
    const double perStepWanted =
        4 * work / static_cast<double>(count) / static_cast<double>(shadows->size());
    const std::size_t stride = std::max<std::size_t>(
        1, static_cast<std::size_t>(std::ceil(static_cast<double>(points) / perStepWanted)));
    const std::size_t perStep = (points + stride - 1) / stride;
    cases.push_back({"JudgePointIsInTriangle", static_cast<int64_t>(perStep * shadows->size()),
                     [=](cpu::ScanPath path) {
                       std::vector<int32_t> totals(points, 0);
                       for (std::size_t step = 0; step < shadows->size(); ++step) {
                         judge(path, step, stride, &totals);
                       }
                       uint64_t sum = 0;
                       for (const int32_t total : totals) {
                         sum = sum * 7 + static_cast<uint32_t>(total);
                       }
                       return sum;
                     }});
  }
  return cases;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  std::vector<int> sizes;
  for (int arg = 2; arg < argc; ++arg) {
    sizes.push_back(std::atoi(argv[arg]));
  }
  if (sizes.empty()) {
    sizes = {10000, 100000};
  }
  std::printf("vector target: %s (compiled and supported:", cpu::SimdTargetName());
  for (const int64_t target : cpu::SimdTargets()) {
    std::printf(" %s", hwy::TargetName(target));
  }
  std::printf("); %d rounds, scalar and vector alternating, one thread\n", rounds);

  const std::vector<Vec3> suns = YearOfHourlySun();
  std::vector<Row> rows;
  for (const int size : sizes) {
    const City city = MakeCity(size);
    const std::vector<Case> cases = MakeCases(city, suns, 2e7);
    for (const Case& test : cases) {
      std::vector<double> scalarRates;
      std::vector<double> simdRates;
      uint64_t scalarSum = 0;
      uint64_t simdSum = 0;
      for (int round = 0; round < rounds; ++round) {
        const double scalarSeconds = Seconds([&] { scalarSum = test.run(cpu::ScanPath::kScalar); });
        const double simdSeconds = Seconds([&] { simdSum = test.run(cpu::ScanPath::kSimd); });
        scalarRates.push_back(static_cast<double>(test.items) / scalarSeconds);
        simdRates.push_back(static_cast<double>(test.items) / simdSeconds);
      }
      rows.push_back({test.name, city.soup.Count(), Median(scalarRates), Median(simdRates),
                      scalarSum == simdSum});
      const Row& row = rows.back();
      std::printf("  %-24s %7d triangles  scalar %12.0f/s  vector %12.0f/s  ratio %5.2f  %s\n",
                  row.name.c_str(), row.triangles, row.scalarRate, row.simdRate,
                  row.simdRate / row.scalarRate, row.equal ? "answers equal" : "ANSWERS DIFFER");
      std::fflush(stdout);
    }
  }
  std::printf("\n| test | triangles | scalar rays/s | vector rays/s | ratio |\n|---|---|---|---|---|\n");
  bool allEqual = true;
  for (const Row& row : rows) {
    std::printf("| %s | %d | %.0f | %.0f | %.2f |\n", row.name.c_str(), row.triangles,
                row.scalarRate, row.simdRate, row.simdRate / row.scalarRate);
    allEqual = allEqual && row.equal;
  }
  std::printf("(grid: points per second; answers %s)\n", allEqual ? "equal" : "DIFFER");
  return allEqual ? 0 : 1;
}
