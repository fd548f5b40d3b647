#include <zenora/Zenora_GPU_RMP.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <zenora/Zenora_CPU.h>
#include <zenora/cuda_standin_testing.h>
#include <zenora/gpu_test_support.h>
#include <zenora/memory_failure_testing.h>
#include <zenora/sunshine_test_scene.h>

namespace {

using zenora::testing::CaseName;
using zenora::testing::DataOrNull;
using zenora::testing::kSceneHalfLength;
using zenora::testing::Samples;
using zenora::testing::SunSeries;
using zenora::testing::TriangleSoup;
using zenora::testing::WindowCase;
using zenora::testing::Windows;

constexpr int32_t kUntouched = 12345;

struct PointResults {
  std::vector<int32_t> minutes;
  std::vector<int32_t> marks;  // point * rayCount + step
};

// What the host gets from the CPU library: one RayMesh_Point3d call per
// point and step, the minutes of unblocked steps summed.
PointResults CpuReference(const TriangleSoup& soup, const Samples& points, const SunSeries& sun) {
  const int rayCount = sun.Count();
  PointResults results{std::vector<int32_t>(points.Count(), 0),
                       std::vector<int32_t>(static_cast<size_t>(points.Count()) * rayCount, -1)};
  for (int point = 0; point < points.Count(); ++point) {
    for (int step = 0; step < rayCount; ++step) {
      unsigned char blocked = 2;
      RayMesh_Point3d(0, kSceneHalfLength, soup.Count(), DataOrNull(soup.x1), DataOrNull(soup.y1),
                      DataOrNull(soup.z1), DataOrNull(soup.x2), DataOrNull(soup.y2),
                      DataOrNull(soup.z2), DataOrNull(soup.x3), DataOrNull(soup.y3),
                      DataOrNull(soup.z3), points.x[point], points.y[point], points.z[point],
                      sun.x[step], sun.y[step], sun.z[step], &blocked);
      if (blocked == 0) {
        results.minutes[point] += sun.minutes[step];
        results.marks[static_cast<size_t>(point) * rayCount + step] = 0;
      }
    }
  }
  return results;
}

// One scene set up on the GPU library for the lifetime of the object.
class GpuPointScene {
 public:
  GpuPointScene(const TriangleSoup& soup, const Samples& points, const SunSeries& sun)
      : pointCount_(points.Count()), rayCount_(sun.Count()) {
    RayMesh_Point3d_SetParametrization(
        0, points.Count(), kSceneHalfLength, soup.Count(), DataOrNull(soup.x1),
        DataOrNull(soup.y1), DataOrNull(soup.z1), DataOrNull(soup.x2), DataOrNull(soup.y2),
        DataOrNull(soup.z2), DataOrNull(soup.x3), DataOrNull(soup.y3), DataOrNull(soup.z3),
        DataOrNull(points.x), DataOrNull(points.y), DataOrNull(points.z), DataOrNull(sun.x),
        DataOrNull(sun.y), DataOrNull(sun.z), DataOrNull(sun.minutes), sun.Count());
  }
  ~GpuPointScene() { RayMesh_Point3d_FreeParametrization(0); }
  GpuPointScene(const GpuPointScene&) = delete;
  GpuPointScene& operator=(const GpuPointScene&) = delete;

  // Runs the windows in order on outputs that start as kUntouched.
  PointResults Compute(const Windows& windows) const {
    PointResults results{std::vector<int32_t>(pointCount_, kUntouched),
                         std::vector<int32_t>(static_cast<size_t>(pointCount_) * rayCount_ + 1,
                                              kUntouched)};
    for (const auto& [start, end] : windows) {
      RayMesh_Point3d_ComputingMode(0, start, end, results.minutes.data(), results.marks.data());
    }
    return results;
  }
  PointResults ComputeAll() const { return Compute({{0, pointCount_}}); }

 private:
  int pointCount_;
  int rayCount_;
};

struct RandomSceneCase {
  const char* name;
  unsigned seed;
  int triangleCount;
  int pointCount;
  int rayCount;
};

void PrintTo(const RandomSceneCase& testCase, std::ostream* out) { *out << testCase.name; }

class PointSunshineRandomScene : public ::testing::TestWithParam<RandomSceneCase> {};

// Bit-for-bit agreement with the CPU library: the kernel runs the same
// per-triangle test, and the step tiles must add up to the whole series.
TEST_P(PointSunshineRandomScene, MatchesCpuLibrary) {
  const RandomSceneCase& scene = GetParam();
  std::mt19937 random(scene.seed);
  const TriangleSoup soup = zenora::testing::RandomSoup(random, scene.triangleCount);
  const SunSeries sun = zenora::testing::RandomSunSeries(random, scene.rayCount);
  const Samples points = zenora::testing::RandomSamples(random, soup, scene.pointCount);
  const PointResults expected = CpuReference(soup, points, sun);

  // The scene must have both outcomes, or agreement would prove little.
  int sunlitMarks = 0;
  for (int32_t mark : expected.marks) {
    sunlitMarks += (mark == 0);
  }
  ASSERT_GT(sunlitMarks, 0);
  ASSERT_LT(sunlitMarks, static_cast<int>(expected.marks.size()));

  const GpuPointScene gpu(soup, points, sun);
  PointResults actual = gpu.ComputeAll();
  EXPECT_EQ(actual.marks.back(), kUntouched);  // one past the last mark
  actual.marks.pop_back();
  EXPECT_EQ(actual.minutes, expected.minutes);
  EXPECT_EQ(actual.marks, expected.marks);
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, PointSunshineRandomScene,
    ::testing::Values(RandomSceneCase{"Small", 11, 40, 37, 24},
                      RandomSceneCase{"ThreeBlocks", 12, 30, 1100, 8},
                      RandomSceneCase{"OneFullTile", 13, 20, 30, 1755},
                      RandomSceneCase{"OneStepPastTile", 14, 20, 30, 1756},
                      RandomSceneCase{"TwoThousandSteps", 15, 20, 40, 2000},
                      RandomSceneCase{"YearOfHours", 16, 12, 6, 8760}),
    CaseName());

constexpr int kLifecyclePoints = 1030;

class PointSunshineWindows : public ::testing::TestWithParam<WindowCase> {};

// Every point covered by some window shows the CPU library's results; every
// other output entry keeps what the caller had there.
TEST_P(PointSunshineWindows, CoveredPointsMatchOthersUntouched) {
  std::mt19937 random(21);
  const TriangleSoup soup = zenora::testing::RandomSoup(random, 40);
  const SunSeries sun = zenora::testing::RandomSunSeries(random, 16);
  const Samples points = zenora::testing::RandomSamples(random, soup, kLifecyclePoints);
  const PointResults expected = CpuReference(soup, points, sun);

  const GpuPointScene gpu(soup, points, sun);
  const PointResults actual = gpu.Compute(GetParam().windows);
  const std::vector<bool> covered =
      zenora::testing::CoveredByWindows(GetParam().windows, kLifecyclePoints);
  const int rayCount = sun.Count();
  for (int point = 0; point < kLifecyclePoints; ++point) {
    SCOPED_TRACE("point " + std::to_string(point));
    ASSERT_EQ(actual.minutes[point], covered[point] ? expected.minutes[point] : kUntouched);
    for (int step = 0; step < rayCount; ++step) {
      const size_t mark = static_cast<size_t>(point) * rayCount + step;
      ASSERT_EQ(actual.marks[mark], covered[point] ? expected.marks[mark] : kUntouched);
    }
  }
  EXPECT_EQ(actual.marks.back(), kUntouched);
}

INSTANTIATE_TEST_SUITE_P(Windows, PointSunshineWindows,
                         ::testing::ValuesIn(zenora::testing::WindowCases(kLifecyclePoints)),
                         CaseName());

// A roof over the point: steady high sun is blocked, low sun from the east
// passes under it; each unblocked step adds its own minutes.
TEST(PointSunshine, RoofBlocksHighSunOnly) {
  TriangleSoup roof;
  roof.Add(-2, -2, 5, 2, -2, 5, 2, 2, 5);
  roof.Add(-2, -2, 5, 2, 2, 5, -2, 2, 5);
  Samples point;
  point.Add(0.3, 0.1, 0);
  SunSeries sun;
  const double low = 0.17364817766693033;  // sin 10 degrees
  const double lowAcross = 0.984807753012208;
  sun.Add(0, 0, 1, 30);
  sun.Add(lowAcross, 0, low, 15);
  sun.Add(0.1, 0.2, 0.9746794344808963, 60);
  sun.Add(0, -lowAcross, low, 7);
  const GpuPointScene gpu(roof, point, sun);
  const PointResults actual = gpu.ComputeAll();
  EXPECT_EQ(actual.minutes, (std::vector<int32_t>{15 + 7}));
  EXPECT_EQ(actual.marks, (std::vector<int32_t>{-1, 0, -1, 0, kUntouched}));
}

// A tilted triangle that reaches below the point and is crossed 0.1 above it
// on a vertical ray (fraction 0.4995 with L = 100) lies within the point's
// tolerance of 0.002 L and does not block.
TEST(PointSunshine, CrossingJustAbovePointDoesNotBlock) {
  TriangleSoup tilted;
  tilted.Add(-1, -1, -0.9, 1, -1, 1.1, 0, 2, 0.1);
  Samples point;
  point.Add(0, 0, 0);
  SunSeries sun;
  sun.Add(0, 0, 1, 10);
  const GpuPointScene gpu(tilted, point, sun);
  EXPECT_EQ(gpu.ComputeAll().minutes, (std::vector<int32_t>{10}));
}

// Without triangles every step of every point is sunlit.
TEST(PointSunshine, NoTrianglesGivesEveryStep) {
  std::mt19937 random(31);
  const SunSeries sun = zenora::testing::RandomSunSeries(random, 2000);
  const Samples points = zenora::testing::RandomSamples(random, TriangleSoup{}, 600);
  const int32_t allMinutes = zenora::testing::TotalMinutes(sun);
  const GpuPointScene gpu(TriangleSoup{}, points, sun);
  PointResults actual = gpu.ComputeAll();
  actual.marks.pop_back();
  EXPECT_EQ(actual.minutes, std::vector<int32_t>(points.Count(), allMinutes));
  EXPECT_EQ(actual.marks, std::vector<int32_t>(actual.marks.size(), 0));
}

// With no steps there is nothing to add and no mark to write.
TEST(PointSunshine, NoStepsGivesZeroMinutes) {
  std::mt19937 random(32);
  const TriangleSoup soup = zenora::testing::RandomSoup(random, 10);
  const Samples points = zenora::testing::RandomSamples(random, soup, 520);
  const GpuPointScene gpu(soup, points, SunSeries{});
  const PointResults actual = gpu.ComputeAll();
  EXPECT_EQ(actual.minutes, std::vector<int32_t>(points.Count(), 0));
  EXPECT_EQ(actual.marks, (std::vector<int32_t>{kUntouched}));
}

// Free and a new set-up start from fresh buffers: the second scene's
// results show nothing of the first's (its marks of 0 in particular).
TEST(PointSunshine, NewSceneAfterFreeStartsAfresh) {
  std::mt19937 random(33);
  const SunSeries sun = zenora::testing::RandomSunSeries(random, 12);
  const Samples points = zenora::testing::RandomSamples(random, TriangleSoup{}, 50);
  {
    const GpuPointScene open(TriangleSoup{}, points, sun);
    open.ComputeAll();
  }
  const TriangleSoup soup = zenora::testing::RandomSoup(random, 60);
  const PointResults expected = CpuReference(soup, points, sun);
  const GpuPointScene gpu(soup, points, sun);
  PointResults actual = gpu.ComputeAll();
  actual.marks.pop_back();
  EXPECT_EQ(actual.minutes, expected.minutes);
  EXPECT_EQ(actual.marks, expected.marks);
}

// What a skipped compute call leaves in its window: nothing (resultsCopied
// false), or the set-up's minutes of 0 and (marksCopied) marks of -1.
struct SkippedCompute {
  bool resultsCopied;
  bool marksCopied;
};

using MemoryFailureCase = zenora::testing::MemoryFailureCase<SkippedCompute>;

class PointSunshineMemoryFailure : public ::testing::TestWithParam<MemoryFailureCase> {};

// A failed allocation or copy launches nothing (a kernel given a null buffer
// would crash, under the sanitizers too) and leaves the caller's outputs as
// after a skipped launch; the next scene is unaffected.
TEST_P(PointSunshineMemoryFailure, LaunchesNothingAndNextSceneIsSound) {
  const MemoryFailureCase& failureCase = GetParam();
  std::mt19937 random(41);
  const TriangleSoup soup = zenora::testing::RandomSoup(random, 20);
  const SunSeries sun = zenora::testing::RandomSunSeries(random, 8);
  const Samples points = zenora::testing::RandomSamples(random, soup, 700);
  const Windows window = {{100, 613}};
  const int rayCount = sun.Count();

  std::optional<GpuPointScene> gpu;
  PointResults actual;
  EXPECT_EQ(zenora::testing::LaunchesWithFailure(
                failureCase.stage, failureCase.failure, [&] { gpu.emplace(soup, points, sun); },
                [&] { actual = gpu->Compute(window); }),
            0u);
  const std::vector<bool> covered = zenora::testing::CoveredByWindows(window, points.Count());
  for (int point = 0; point < points.Count(); ++point) {
    SCOPED_TRACE("point " + std::to_string(point));
    const bool results = covered[point] && failureCase.outcome.resultsCopied;
    ASSERT_EQ(actual.minutes[point], results ? 0 : kUntouched);
    for (int step = 0; step < rayCount; ++step) {
      ASSERT_EQ(actual.marks[static_cast<size_t>(point) * rayCount + step],
                results && failureCase.outcome.marksCopied ? -1 : kUntouched);
    }
  }
  (void)cudaGetLastError();

  gpu.reset();
  const GpuPointScene next(soup, points, sun);
  PointResults nextResults = next.ComputeAll();
  nextResults.marks.pop_back();
  const PointResults expected = CpuReference(soup, points, sun);
  EXPECT_EQ(nextResults.minutes, expected.minutes);
  EXPECT_EQ(nextResults.marks, expected.marks);
}

using enum zenora::standin::MemoryCall;
using enum zenora::testing::FailureStage;
using Case = MemoryFailureCase;

// The set-up uploads 19 buffers (triangle count, halfLength, 9 vertex arrays, 3
// point arrays, 3 sun arrays, the step minutes, the ray count), then
// allocates the minutes and the marks; a compute call uploads its window,
// then reads the ray count back.
INSTANTIATE_TEST_SUITE_P(
    Failures, PointSunshineMemoryFailure,
    ::testing::Values(
        Case{"SetUpFirstUpload", kSetUp, {kMalloc, 0}, {false, false}},
        Case{"SetUpVertexUpload", kSetUp, {kMalloc, 5}, {false, false}},
        Case{"SetUpRayCountCopy", kSetUp, {kMemcpy, 18}, {false, false}},
        Case{"SetUpEveryCall", kSetUp, {kMalloc, 0, -1}, {false, false}},
        Case{"SetUpMinutes", kSetUp, {kMallocManaged, 0}, {false, false}},
        Case{"SetUpMarks", kSetUp, {kMallocManaged, 1}, {false, false}},
        Case{"WindowAllocation", kCompute, {kMalloc, 0}, {true, true}},
        Case{"WindowCopy", kCompute, {kMemcpy, 0}, {true, true}},
        Case{"RayCountRead", kCompute, {kMemcpy, 1}, {true, false}}),
    CaseName());

// The exported device check is the frame's: device 0 on the stand-in's
// default device, -1 without a device.
TEST(PointSunshine, DeviceCheckIsExported) {
  EXPECT_EQ(GPU_DeviceValid(), 0);
  const zenora::standin::ScopedDevices none(nullptr, 0);
  EXPECT_EQ(GPU_DeviceValid(), -1);
}

}  // namespace
