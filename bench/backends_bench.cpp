// Rays per second of the batch back-ends on the CPU stand-in with all cores,
// culled and full scan, against Embree 3 on the same rays and thread count:
// points and face centres against rtcOccluded1 (a face centre's rays skip
// its own triangle through a filter function), over steps spread over the
// year and over a whole year of hourly steps in order; nearest hits against
// rtcIntersect1, grid points x steps against shadow rays from the grid
// points. Also the set-up time and the culling's bytes per triangle.
#include <zenora/Zenora_GPU_HMF.h>
#include <zenora/Zenora_GPU_MFC.h>
#include <zenora/Zenora_GPU_Point2D.h>
#include <zenora/Zenora_GPU_RMP.h>
#include <zenora/box_city.h>

#include "bench_support.h"
#include <zenora/bvh_build.h>

#include <tbb/info.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

#ifdef ZENORA_HAVE_EMBREE
#include <embree3/rtcore.h>
#endif

namespace {

namespace geom = zenora::geom;
using geom::Vec3;
using zenora::bench::Median;
using zenora::bench::Seconds;
#ifdef ZENORA_HAVE_EMBREE
using zenora::bench::EmbreeScene;
#endif

constexpr int kRepetitions = 3;
// Triangle tests a full-scan run may take.
constexpr double kFullScanBudget = 1.5e9;



template <typename Body>
int64_t ParallelCount(int64_t count, const Body& body) {
  return zenora::bench::ParallelCount(count, int64_t{256}, body);
}

void SetFullScan(bool full) {
  if (full) {
    setenv("ZENORA_GPU_FULL_SCAN", "1", 1);
  } else {
    unsetenv("ZENORA_GPU_FULL_SCAN");
  }
}

struct Series {
  std::vector<double> x, y, z;
  std::vector<int> minutes;
  int Count() const { return static_cast<int>(x.size()); }
};

Series Steps(const std::vector<Vec3>& suns, int count) {
  Series series;
  for (int k = 0; k < count; ++k) {
    const Vec3& sun = suns[static_cast<std::size_t>(k) * suns.size() / count];
    series.x.push_back(sun.x);
    series.y.push_back(sun.y);
    series.z.push_back(sun.z);
    series.minutes.push_back(60);
  }
  return series;
}

// `count` consecutive suns of the year's hourly series from `first`: the
// order in which a study meets a sample's steps.
Series ConsecutiveSteps(const std::vector<Vec3>& suns, std::size_t first, int count) {
  Series series;
  for (int k = 0; k < count; ++k) {
    const Vec3& sun = suns[(first + static_cast<std::size_t>(k)) % suns.size()];
    series.x.push_back(sun.x);
    series.y.push_back(sun.y);
    series.z.push_back(sun.z);
    series.minutes.push_back(60);
  }
  return series;
}

struct Points {
  std::vector<double> x, y, z;
  int Count() const { return static_cast<int>(x.size()); }
};



void Row(const char* label, const std::vector<double>& values, const char* format) {
  zenora::bench::Row(label, values, format, 44);
}

// Point back-end over points x steps: rays per second.
double PointRays(const zenora::test::BoxCity& city, const Points& points, const Series& steps,
                 bool full, double* setUpSeconds) {
  SetFullScan(full);
  const int n = points.Count();
  std::vector<int> minutes(n);
  std::vector<int> marks(static_cast<std::size_t>(n) * steps.Count());
  std::vector<double> times;
  for (int r = 0; r < kRepetitions; ++r) {
    const double setUp = Seconds([&] {
      RayMesh_Point3d_SetParametrization(0, n, city.halfLength, city.Count(), city.x1.data(),
                                         city.y1.data(), city.z1.data(), city.x2.data(),
                                         city.y2.data(), city.z2.data(), city.x3.data(),
                                         city.y3.data(), city.z3.data(), points.x.data(),
                                         points.y.data(), points.z.data(), steps.x.data(),
                                         steps.y.data(), steps.z.data(), steps.minutes.data(),
                                         steps.Count());
    });
    if (setUpSeconds != nullptr && r == 0) *setUpSeconds = setUp;
    times.push_back(Seconds([&] {
      RayMesh_Point3d_ComputingMode(0, 0, n, minutes.data(), marks.data());
    }));
    RayMesh_Point3d_FreeParametrization(0);
  }
  SetFullScan(false);
  return static_cast<double>(n) * steps.Count() / Median(times);
}

// Face centres of the city's triangles (all but the ground's two), each
// with its own triangle, which its rays ignore.
struct FaceCentres {
  Points centres;
  std::vector<int> own;
};

FaceCentres MakeFaceCentres(const zenora::test::BoxCity& city, int faces) {
  FaceCentres made;
  for (int f = 0; f < faces; ++f) {
    const int t = 2 + f % (city.Count() - 2);
    made.own.push_back(t);
    made.centres.x.push_back((city.x1[t] + city.x2[t] + city.x3[t]) / 3);
    made.centres.y.push_back((city.y1[t] + city.y2[t] + city.y3[t]) / 3);
    made.centres.z.push_back((city.z1[t] + city.z2[t] + city.z3[t]) / 3);
  }
  return made;
}

double FaceRays(const zenora::test::BoxCity& city, int faces, const Series& steps, bool full) {
  SetFullScan(full);
  const FaceCentres made = MakeFaceCentres(city, faces);
  const Points& centres = made.centres;
  const std::vector<int>& own = made.own;
  std::vector<int> minutes(faces);
  std::vector<double> times;
  for (int r = 0; r < kRepetitions; ++r) {
    RayMesh_MeshFaceCenter_SetParametrization(
        0, faces, own.data(), city.halfLength, city.Count(), city.x1.data(), city.y1.data(),
        city.z1.data(), city.x2.data(), city.y2.data(), city.z2.data(), city.x3.data(),
        city.y3.data(), city.z3.data(), centres.x.data(), centres.y.data(), centres.z.data(),
        steps.x.data(), steps.y.data(), steps.z.data(), steps.minutes.data(), steps.Count());
    times.push_back(Seconds([&] { RayMesh_MeshFaceCenter_ComputingMode(0, 0, faces, minutes.data()); }));
    RayMesh_MeshFaceCenter_FreeParametrization(0);
  }
  SetFullScan(false);
  return static_cast<double>(faces) * steps.Count() / Median(times);
}

struct Segments {
  std::vector<double> ax, ay, az, bx, by, bz;
  int Count() const { return static_cast<int>(ax.size()); }
};

double HitRays(const zenora::test::BoxCity& city, const Segments& s, int count, bool full) {
  SetFullScan(full);
  std::vector<double> fractions(count);
  std::vector<int> triangles(count);
  std::vector<double> times;
  for (int r = 0; r < kRepetitions; ++r) {
    RayMesh_HitMeshFaceID_SetParametrization(
        0, city.Count(), city.x1.data(), city.y1.data(), city.z1.data(), city.x2.data(),
        city.y2.data(), city.z2.data(), city.x3.data(), city.y3.data(), city.z3.data(), count,
        s.ax.data(), s.ay.data(), s.az.data(), s.bx.data(), s.by.data(), s.bz.data());
    times.push_back(Seconds([&] {
      RayMesh_HitMeshFaceID_ComputingMode(0, 0, count, fractions.data(), triangles.data());
    }));
    RayMesh_HitMeshFaceID_FreeParametrization(0);
  }
  SetFullScan(false);
  return count / Median(times);
}

// Grid back-end: grid points x steps per second (shadows of everything but
// the ground, which lies in the grid plane).
double GridRate(const zenora::test::BoxCity& city, const Points& grid, const Series& steps,
                bool full) {
  SetFullScan(full);
  const int t = city.Count() - 2;
  const int n = grid.Count();
  std::vector<int> minutes(n);
  std::vector<int> marks(static_cast<std::size_t>(n) * steps.Count());
  std::vector<double> times;
  for (int r = 0; r < kRepetitions; ++r) {
    RayMesh_Point2D_SetParametrization(0, t, city.x1.data() + 2, city.y1.data() + 2,
                                       city.z1.data() + 2, city.x2.data() + 2, city.y2.data() + 2,
                                       city.z2.data() + 2, city.x3.data() + 2, city.y3.data() + 2,
                                       city.z3.data() + 2, n, grid.x.data(), grid.y.data());
    times.push_back(Seconds([&] {
      RayMesh_Point2D_ComputingMode(0, 0.0, 0, steps.Count(), steps.x.data(), steps.y.data(),
                                    steps.z.data(), steps.minutes.data(), t, n, minutes.data(),
                                    marks.data());
    }));
    RayMesh_Point2D_FreeParametrization(0);
  }
  SetFullScan(false);
  return static_cast<double>(n) * steps.Count() / Median(times);
}

}  // namespace

// Arguments: triangle counts instead of 10k and 100k.
int main(int argc, char** argv) {
  std::vector<int> sizes = {10000, 100000};
  if (argc > 1) {
    sizes.clear();
    for (int arg = 1; arg < argc; ++arg) sizes.push_back(std::atoi(argv[arg]));
  }
  const int threads = tbb::info::default_concurrency();
  const std::vector<Vec3> suns = zenora::test::YearOfHourlySuns();
  std::printf("backends_bench: box city, stand-in and Embree on %d threads, medians of %d runs\n",
              threads, kRepetitions);
  std::vector<double> triangles, setUpMs, buildMs, bytesPerTriangle, pointFull, pointCulled,
      pointEmbree, faceFull, faceCulled, faceEmbree, hitFull, hitCulled, hitEmbree, gridFull,
      gridCulled, gridEmbree, runPointCulled, runFaceCulled, runEmbree, runFaceEmbree;
  for (const int size : sizes) {
    const zenora::test::BoxCity city = zenora::test::MakeBoxCity(size, 4000, 11);
    triangles.push_back(city.Count());
    {
      geom::Bvh bvh;
      buildMs.push_back(1e3 * Seconds([&] { bvh = geom::BuildBvh(city.View(), city.Count()); }));
      bytesPerTriangle.push_back(static_cast<double>(bvh.Bytes()) / city.Count());
    }
    // Samples in the street and on the façades, enough for 30 blocks of 512.
    Points points;
    for (int i = 0; i < 30 * 512; ++i) {
      const auto& samples = (i % 2 == 0) ? city.groundSamples : city.facadeSamples;
      const Vec3& p = samples[static_cast<std::size_t>(i / 2) % samples.size()];
      points.x.push_back(p.x);
      points.y.push_back(p.y);
      points.z.push_back(p.z);
    }
    const Series steps = Steps(suns, 96);
    // The full scan on a share of the points and steps, within the budget.
    const int fullSteps = 2;
    const int fullPoints = std::max(
        512, std::min(points.Count(),
                      static_cast<int>(kFullScanBudget / (static_cast<double>(city.Count()) * fullSteps))));
    Points fewPoints = points;
    fewPoints.x.resize(fullPoints);
    fewPoints.y.resize(fullPoints);
    fewPoints.z.resize(fullPoints);
    const Series fewSteps = Steps(suns, fullSteps);

    double setUp = 0;
    pointCulled.push_back(PointRays(city, points, steps, false, &setUp));
    setUpMs.push_back(1e3 * setUp);
    pointFull.push_back(PointRays(city, fewPoints, fewSteps, true, nullptr));
    faceCulled.push_back(FaceRays(city, points.Count(), steps, false));
    faceFull.push_back(FaceRays(city, fullPoints, fewSteps, true));
    // The steps above are spread over the year, so neighbouring steps share
    // little; a study's steps follow each other: here a whole year of
    // hourly steps in order, on fifteen blocks of samples (the marks of
    // twice as many would take over half a gigabyte).
    const Series runSteps = ConsecutiveSteps(suns, 0, static_cast<int>(suns.size()));
    Points runPoints = points;
    runPoints.x.resize(15 * 512);
    runPoints.y.resize(15 * 512);
    runPoints.z.resize(15 * 512);
    runPointCulled.push_back(PointRays(city, runPoints, runSteps, false, nullptr));
    runFaceCulled.push_back(FaceRays(city, runPoints.Count(), runSteps, false));

    Segments segments;
    for (int i = 0; i < points.Count() * 16; ++i) {
      const int p = i % points.Count();
      const int k = i / points.Count() * 6 % steps.Count();
      segments.ax.push_back(points.x[p] + city.halfLength * steps.x[k]);
      segments.ay.push_back(points.y[p] + city.halfLength * steps.y[k]);
      segments.az.push_back(points.z[p] + city.halfLength * steps.z[k]);
      segments.bx.push_back(points.x[p]);
      segments.by.push_back(points.y[p]);
      segments.bz.push_back(points.z[p]);
    }
    hitCulled.push_back(HitRays(city, segments, segments.Count(), false));
    hitFull.push_back(HitRays(city, segments, fullPoints * fullSteps, true));

    Points grid;
    for (int row = 0; row < 200; ++row) {
      for (int column = 0; column < 200; ++column) {
        grid.x.push_back(2.5 + 5.0 * column);
        grid.y.push_back(2.5 + 5.0 * row);
        grid.z.push_back(0.0);
      }
    }
    const Series gridSteps = Steps(suns, 48);
    gridCulled.push_back(GridRate(city, grid, gridSteps, false));
    const int gridFullSteps = std::max(1, static_cast<int>(kFullScanBudget / (40000.0 * city.Count())));
    gridFull.push_back(GridRate(city, grid, Steps(suns, gridFullSteps), true));

#ifdef ZENORA_HAVE_EMBREE
    EmbreeScene embree(city);
    const int64_t rays = static_cast<int64_t>(points.Count()) * steps.Count();
    auto occluded = [&](int64_t i) {
      const int64_t p = i / steps.Count();
      const int k = static_cast<int>(i % steps.Count());
      return embree.Occluded({points.x[p], points.y[p], points.z[p]},
                             {steps.x[k], steps.y[k], steps.z[k]}, city.halfLength)
                 ? 1
                 : 0;
    };
    auto occludedRun = [&](int64_t i) {
      const int64_t p = i / runSteps.Count();
      const int k = static_cast<int>(i % runSteps.Count());
      return embree.Occluded({runPoints.x[p], runPoints.y[p], runPoints.z[p]},
                             {runSteps.x[k], runSteps.y[k], runSteps.z[k]}, city.halfLength)
                 ? 1
                 : 0;
    };
    const int64_t runRays = static_cast<int64_t>(runPoints.Count()) * runSteps.Count();
    // Face centres' rays skip their own triangle, as the back-end's do.
    const FaceCentres faceCentres = MakeFaceCentres(city, points.Count());
    const FaceCentres runFaceCentres = MakeFaceCentres(city, runPoints.Count());
    auto faceOccluded = [&](const FaceCentres& faces, const Series& series, int64_t i) {
      const int64_t f = i / series.Count();
      const int k = static_cast<int>(i % series.Count());
      return embree.OccludedSkipping(
                 {faces.centres.x[f], faces.centres.y[f], faces.centres.z[f]},
                 {series.x[k], series.y[k], series.z[k]}, city.halfLength,
                 faces.own[static_cast<size_t>(f)])
                 ? 1
                 : 0;
    };
    std::vector<double> tOccluded, tNearest, tGrid, tRun, tFace, tRunFace;
    const int64_t gridRays = static_cast<int64_t>(grid.Count()) * gridSteps.Count();
    for (int r = 0; r < kRepetitions; ++r) {
      tOccluded.push_back(Seconds([&] { ParallelCount(rays, occluded); }));
      tRun.push_back(Seconds([&] { ParallelCount(runRays, occludedRun); }));
      tFace.push_back(Seconds([&] {
        ParallelCount(rays, [&](int64_t i) { return faceOccluded(faceCentres, steps, i); });
      }));
      tRunFace.push_back(Seconds([&] {
        ParallelCount(runRays, [&](int64_t i) { return faceOccluded(runFaceCentres, runSteps, i); });
      }));
      tNearest.push_back(Seconds([&] {
        ParallelCount(segments.Count(), [&](int64_t i) {
          return embree.Nearest({segments.ax[i], segments.ay[i], segments.az[i]},
                                {segments.bx[i], segments.by[i], segments.bz[i]}) >= 0
                     ? 1
                     : 0;
        });
      }));
      // Step by step, as the grid back-end runs.
      tGrid.push_back(Seconds([&] {
        for (int k = 0; k < gridSteps.Count(); ++k) {
          ParallelCount(grid.Count(), [&](int64_t i) {
            return embree.Occluded({grid.x[i], grid.y[i], 0.0},
                                   {gridSteps.x[k], gridSteps.y[k], gridSteps.z[k]},
                                   city.halfLength)
                       ? 1
                       : 0;
          });
        }
      }));
    }
    pointEmbree.push_back(rays / Median(tOccluded));
    faceEmbree.push_back(rays / Median(tFace));
    runFaceEmbree.push_back(runRays / Median(tRunFace));
    hitEmbree.push_back(segments.Count() / Median(tNearest));
    gridEmbree.push_back(gridRays / Median(tGrid));
    runEmbree.push_back(runRays / Median(tRun));
#else
    const double nan = std::numeric_limits<double>::quiet_NaN();
    pointEmbree.push_back(nan);
    faceEmbree.push_back(nan);
    runFaceEmbree.push_back(nan);
    hitEmbree.push_back(nan);
    gridEmbree.push_back(nan);
    runEmbree.push_back(nan);
#endif
  }
  auto ratio = [](const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> r;
    for (std::size_t i = 0; i < a.size(); ++i) r.push_back(a[i] / b[i]);
    return r;
  };
  const char* number = " %12.3g";
  Row("triangles", triangles, " %12.0f");
  Row("hierarchy build (oneTBB) ms", buildMs, " %12.1f");
  Row("culling bytes per triangle", bytesPerTriangle, " %12.1f");
  Row("point set-up ms (build, leaf order, upload)", setUpMs, " %12.1f");
  Row("points: full scan rays/s", pointFull, number);
  Row("points: culled rays/s", pointCulled, number);
  Row("points: Embree rtcOccluded1 rays/s", pointEmbree, number);
  Row("points: culled / full", ratio(pointCulled, pointFull), " %12.1f");
  Row("points: culled / Embree", ratio(pointCulled, pointEmbree), " %12.3f");
  Row("faces: full scan rays/s", faceFull, number);
  Row("faces: culled rays/s", faceCulled, number);
  Row("faces: Embree, own face skipped, rays/s", faceEmbree, number);
  Row("faces: culled / Embree rtcOccluded1", ratio(faceCulled, faceEmbree), " %12.3f");
  Row("a year hourly in order: points culled rays/s", runPointCulled, number);
  Row("a year hourly in order: Embree rays/s", runEmbree, number);
  Row("a year hourly in order: points / Embree", ratio(runPointCulled, runEmbree), " %12.3f");
  Row("a year hourly in order: faces culled rays/s", runFaceCulled, number);
  Row("a year hourly in order: faces, Embree rays/s", runFaceEmbree, number);
  Row("a year hourly in order: faces / Embree", ratio(runFaceCulled, runFaceEmbree), " %12.3f");
  Row("nearest: full scan rays/s", hitFull, number);
  Row("nearest: culled rays/s", hitCulled, number);
  Row("nearest: Embree rtcIntersect1 rays/s", hitEmbree, number);
  Row("nearest: culled / Embree", ratio(hitCulled, hitEmbree), " %12.3f");
  Row("grid 200x200: full scan points x steps/s", gridFull, number);
  Row("grid 200x200: cells points x steps/s", gridCulled, number);
  Row("grid 200x200: Embree shadow rays/s", gridEmbree, number);
  Row("grid: cells / full", ratio(gridCulled, gridFull), " %12.1f");
  Row("grid: cells / Embree", ratio(gridCulled, gridEmbree), " %12.3f");
  return 0;
}
