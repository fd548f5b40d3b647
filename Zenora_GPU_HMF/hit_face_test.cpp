// The GPU hit-face search on the CPU stand-in: per segment it must give
// exactly the CPU library's RayMesh_HitMeshFaceID answer, and the window
// lifecycle must write only the window, at global indices.

#include <zenora/Zenora_CPU.h>
#include <zenora/Zenora_GPU_HMF.h>
#include <zenora/cuda_standin_testing.h>
#include <zenora/gpu_test_support.h>
#include <zenora/memory_failure_testing.h>
#include <zenora/triangle_soup_testing.h>

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <random>
#include <utility>
#include <vector>

namespace {

using Point = zenora::testing::Vec3;

// A triangle soup and a segment series as the parallel arrays the exports take.
struct Scene {
  zenora::testing::TriangleSoup soup;
  std::vector<double> firstX, firstY, firstZ, secondX, secondY, secondZ;

  void AddSegment(Point firstEnd, Point secondEnd) {
    firstX.push_back(firstEnd.x);
    firstY.push_back(firstEnd.y);
    firstZ.push_back(firstEnd.z);
    secondX.push_back(secondEnd.x);
    secondY.push_back(secondEnd.y);
    secondZ.push_back(secondEnd.z);
  }
  int32_t TriangleCount() const { return soup.Count(); }
  int32_t SegmentCount() const { return static_cast<int32_t>(firstX.size()); }
};

struct Hits {
  std::vector<double> fractions;
  std::vector<int32_t> triangles;
};

// Output arrays filled with values no call produces, so untouched entries show.
constexpr double kUntouchedFraction = 42.5;
constexpr int32_t kUntouchedTriangle = -777;

Hits UntouchedHits(int32_t segmentCount) {
  return Hits{std::vector<double>(segmentCount, kUntouchedFraction),
              std::vector<int32_t>(segmentCount, kUntouchedTriangle)};
}

Hits CpuHits(const Scene& scene) {
  Hits hits = UntouchedHits(scene.SegmentCount());
  for (int32_t segment = 0; segment < scene.SegmentCount(); ++segment) {
    RayMesh_HitMeshFaceID(0, scene.TriangleCount(), scene.soup.x1.data(), scene.soup.y1.data(),
                          scene.soup.z1.data(), scene.soup.x2.data(), scene.soup.y2.data(),
                          scene.soup.z2.data(), scene.soup.x3.data(), scene.soup.y3.data(),
                          scene.soup.z3.data(),
                          scene.firstX[segment], scene.firstY[segment], scene.firstZ[segment],
                          scene.secondX[segment], scene.secondY[segment],
                          scene.secondZ[segment], &hits.fractions[segment],
                          &hits.triangles[segment]);
  }
  return hits;
}

using Window = std::pair<int32_t, int32_t>;

// One set-up, the windows in order into one pair of output arrays, one free.
Hits GpuHits(const Scene& scene, const std::vector<Window>& windows) {
  const int32_t device = GPU_DeviceValid();
  RayMesh_HitMeshFaceID_SetParametrization(
      device, scene.TriangleCount(), scene.soup.x1.data(), scene.soup.y1.data(),
      scene.soup.z1.data(), scene.soup.x2.data(), scene.soup.y2.data(), scene.soup.z2.data(),
      scene.soup.x3.data(), scene.soup.y3.data(), scene.soup.z3.data(), scene.SegmentCount(),
      scene.firstX.data(), scene.firstY.data(),
      scene.firstZ.data(), scene.secondX.data(), scene.secondY.data(), scene.secondZ.data());
  Hits hits = UntouchedHits(scene.SegmentCount());
  for (const Window& window : windows) {
    RayMesh_HitMeshFaceID_ComputingMode(device, window.first, window.second,
                                        hits.fractions.data(), hits.triangles.data());
  }
  RayMesh_HitMeshFaceID_FreeParametrization(device);
  return hits;
}

Hits GpuHitsWhole(const Scene& scene) { return GpuHits(scene, {{0, scene.SegmentCount()}}); }

// Equal bit for bit: the stand-in runs the CPU's own operations.
void ExpectSameHit(const Hits& actual, const Hits& expected, int32_t segment) {
  SCOPED_TRACE(testing::Message() << "segment " << segment);
  EXPECT_EQ(actual.triangles[segment], expected.triangles[segment]);
  EXPECT_EQ(std::bit_cast<uint64_t>(actual.fractions[segment]),
            std::bit_cast<uint64_t>(expected.fractions[segment]))
      << actual.fractions[segment] << " vs " << expected.fractions[segment];
}

void ExpectUntouched(const Hits& hits, int32_t segment) {
  SCOPED_TRACE(testing::Message() << "segment " << segment);
  EXPECT_EQ(hits.fractions[segment], kUntouchedFraction);
  EXPECT_EQ(hits.triangles[segment], kUntouchedTriangle);
}

// Random obstacles and segments of every kind the search distinguishes.
// snapToGrid puts every coordinate on a quarter grid, so vertices, edges and
// segment ends coincide exactly and the boundary cases of the tests occur.
Scene RandomScene(uint32_t seed, int triangleCount, int segmentCount, bool snapToGrid) {
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  auto coordinate = [&](double low, double high) {
    const double value = low + (high - low) * unit(random);
    return snapToGrid ? std::round(value * 4.0) / 4.0 : value;
  };
  Scene scene;
  for (int triangle = 0; triangle < triangleCount; ++triangle) {
    const Point v1 = {coordinate(-10, 10), coordinate(-10, 10), coordinate(0, 8)};
    const Point v3 = {v1.x + coordinate(-3, 3), v1.y + coordinate(-3, 3), v1.z + coordinate(-3, 3)};
    Point v2 = {v1.x + coordinate(-3, 3), v1.y + coordinate(-3, 3), v1.z + coordinate(-3, 3)};
    switch (triangle % 6) {
      case 0:  // wall with a vertical first edge
        v2 = {v1.x, v1.y, v1.z + coordinate(0.5, 3)};
        break;
      case 1:  // horizontal roof
        v2.z = v1.z;
        scene.soup.Add({v1, v2, {v3.x, v3.y, v1.z}});
        continue;
      case 2:  // the previous triangle again: ties go to the lower index
        if (triangle > 0) {
          const int previous = triangle - 1;
          scene.soup.Add(scene.soup.At(previous));
          continue;
        }
        break;
      default:
        break;
    }
    scene.soup.Add({v1, v2, v3});
  }
  constexpr double kHalfLength = 40.0;
  for (int segment = 0; segment < segmentCount; ++segment) {
    const Point point = {coordinate(-12, 12), coordinate(-12, 12), coordinate(0, 6)};
    switch (segment % 6) {
      case 0:
      case 1: {  // a sun ray through the point, the point at fraction 0.5
        const double zenith = 1.5 * unit(random);
        const double azimuth = 6.283185307179586 * unit(random);
        const Point towardSun = {std::sin(zenith) * std::cos(azimuth),
                                 std::sin(zenith) * std::sin(azimuth), std::cos(zenith)};
        scene.AddSegment({point.x + kHalfLength * towardSun.x, point.y + kHalfLength * towardSun.y,
                          point.z + kHalfLength * towardSun.z},
                         {point.x - kHalfLength * towardSun.x, point.y - kHalfLength * towardSun.y,
                          point.z - kHalfLength * towardSun.z});
        break;
      }
      case 2:  // vertical, from above
        scene.AddSegment({point.x, point.y, 20}, point);
        break;
      case 3:  // horizontal along x
        scene.AddSegment({-20, point.y, point.z}, {20, point.y, point.z});
        break;
      case 4:  // horizontal along y
        scene.AddSegment({point.x, 20, point.z}, {point.x, -20, point.z});
        break;
      default:  // horizontal, oblique
        scene.AddSegment({point.x - 15, point.y + 11, point.z}, {point.x + 13, point.y - 9, point.z});
        break;
    }
  }
  return scene;
}

struct RandomCase {
  const char* name;
  uint32_t seed;
  int triangleCount;
  int segmentCount;
  bool snapToGrid;
};

void PrintTo(const RandomCase& param, std::ostream* out) { *out << param.name; }

class RandomSceneTest : public testing::TestWithParam<RandomCase> {};

TEST_P(RandomSceneTest, EqualsCpuBitForBit) {
  const RandomCase& param = GetParam();
  const Scene scene =
      RandomScene(param.seed, param.triangleCount, param.segmentCount, param.snapToGrid);
  const Hits expected = CpuHits(scene);
  const Hits actual = GpuHitsWhole(scene);
  int hitCount = 0;
  for (int32_t segment = 0; segment < scene.SegmentCount(); ++segment) {
    ExpectSameHit(actual, expected, segment);
    hitCount += expected.triangles[segment] >= 0 ? 1 : 0;
  }
  // The comparison means little unless both answers occur often.
  if (param.triangleCount > 0) {
    EXPECT_GT(hitCount, scene.SegmentCount() / 10);
    EXPECT_LT(hitCount, scene.SegmentCount());
  } else {
    EXPECT_EQ(hitCount, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    HitFace, RandomSceneTest,
    testing::Values(RandomCase{"Continuous", 20261231u, 120, 1500, false},
                    RandomCase{"QuarterGrid", 7u, 120, 1500, true},
                    RandomCase{"DenseQuarterGrid", 99u, 400, 600, true},
                    RandomCase{"NoTriangles", 3u, 0, 700, false}),
    zenora::testing::CaseName());

// Small scenes whose answer is certain.
TEST(HitFace, NearestOfStackedRoofsWhateverTheirOrder) {
  const Point roofLow[3] = {{-1, -1, 2}, {3, -1, 2}, {-1, 3, 2}};
  const Point roofHigh[3] = {{-1, -1, 6}, {3, -1, 6}, {-1, 3, 6}};
  for (const bool highFirst : {true, false}) {
    SCOPED_TRACE(highFirst ? "high roof listed first" : "high roof listed second");
    Scene scene;
    const Point* first = highFirst ? roofHigh : roofLow;
    const Point* second = highFirst ? roofLow : roofHigh;
    scene.soup.Add({first[0], first[1], first[2]});
    scene.soup.Add({second[0], second[1], second[2]});
    const int32_t high = highFirst ? 0 : 1;
    const int32_t low = 1 - high;
    struct Case {
      Point firstEnd, secondEnd;
      int32_t expectedTriangle;
      double expectedFraction;
    };
    const Case cases[] = {
        {{0, 0, 10}, {0, 0, 0}, high, 0.4},  // crosses both: the one nearer the first end
        {{5, 5, 10}, {5, 5, 0}, -1, 1.0},    // beside both
        {{0, 0, 10}, {0, 0, 6}, -1, 1.0},    // ends on the high roof: not a hit
        {{0, 0, 4}, {0, 0, 0}, low, 0.5},    // the high roof lies behind the first end
        {{0, 0, 0}, {0, 0, 10}, low, 0.2},   // reversed: now the low roof is nearer
    };
    for (const Case& c : cases) {
      scene.AddSegment(c.firstEnd, c.secondEnd);
    }
    const Hits hits = GpuHitsWhole(scene);
    const Hits expected = CpuHits(scene);
    for (int32_t segment = 0; segment < scene.SegmentCount(); ++segment) {
      SCOPED_TRACE(testing::Message() << "segment " << segment);
      EXPECT_EQ(hits.triangles[segment], cases[segment].expectedTriangle);
      EXPECT_NEAR(hits.fractions[segment], cases[segment].expectedFraction, 1e-12);
      ExpectSameHit(hits, expected, segment);
    }
  }
}

TEST(HitFace, HorizontalSegmentsOfEveryDirectionHitTheWall) {
  // A wall in the plane x = 0 seen along x, and one in y = 0 seen along y;
  // the oblique segment crosses the first wall with no cheap filter.
  Scene scene;
  scene.soup.Add({{0, -2, 0}, {0, 2, 0}, {0, 0, 4}});
  scene.soup.Add({{-2, 5, 0}, {2, 5, 0}, {0, 5, 4}});
  scene.AddSegment({-4, 0, 1}, {4, 0, 1});   // along x: wall 0 at 0.5
  scene.AddSegment({0, 9, 1}, {0, 1, 1});    // along y: wall 1 at 0.5
  scene.AddSegment({-4, -1, 1}, {4, 1, 1});  // oblique: wall 0 at 0.5
  scene.AddSegment({-4, 0, 5}, {4, 0, 5});   // along x, above both walls
  const Hits hits = GpuHitsWhole(scene);
  const Hits expected = CpuHits(scene);
  const int32_t expectedTriangles[] = {0, 1, 0, -1};
  for (int32_t segment = 0; segment < scene.SegmentCount(); ++segment) {
    SCOPED_TRACE(testing::Message() << "segment " << segment);
    EXPECT_EQ(hits.triangles[segment], expectedTriangles[segment]);
    EXPECT_NEAR(hits.fractions[segment], expectedTriangles[segment] < 0 ? 1.0 : 0.5, 1e-12);
    ExpectSameHit(hits, expected, segment);
  }
}

// Windows: every item computed once, written at its global index, nothing else.
using zenora::testing::WindowCase;

class WindowTest : public testing::TestWithParam<WindowCase> {};

constexpr int32_t kWindowSceneSegments = 1500;

TEST_P(WindowTest, WritesExactlyTheWindowsAtGlobalIndices) {
  const Scene scene = RandomScene(11u, 60, kWindowSceneSegments, false);
  const Hits expected = CpuHits(scene);
  const Hits hits = GpuHits(scene, GetParam().windows);
  const std::vector<bool> covered =
      zenora::testing::CoveredByWindows(GetParam().windows, scene.SegmentCount());
  for (int32_t segment = 0; segment < scene.SegmentCount(); ++segment) {
    if (covered[segment]) {
      ExpectSameHit(hits, expected, segment);
    } else {
      ExpectUntouched(hits, segment);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    HitFace, WindowTest,
    testing::Values(WindowCase{"Whole", {{0, kWindowSceneSegments}}},
                    WindowCase{"TwoHalves", {{750, 1500}, {0, 750}}},
                    WindowCase{"Inner513", {{100, 613}}},
                    WindowCase{"Inner700", {{37, 737}}},
                    WindowCase{"SingleLast", {{1499, 1500}}},
                    WindowCase{"EmptyAndReversed", {{500, 500}, {900, 400}}},
                    WindowCase{"Overlapping", {{0, 800}, {300, 1100}}}),
    zenora::testing::CaseName());

TEST(HitFace, RepeatedWindowAndNewSceneGiveTheirOwnAnswers) {
  const Scene first = RandomScene(5u, 80, 900, true);
  const Scene second = RandomScene(6u, 80, 900, false);
  const int32_t device = GPU_DeviceValid();
  for (const Scene* scene : {&first, &second}) {
    RayMesh_HitMeshFaceID_SetParametrization(
        device, scene->TriangleCount(), scene->soup.x1.data(), scene->soup.y1.data(), scene->soup.z1.data(),
        scene->soup.x2.data(), scene->soup.y2.data(), scene->soup.z2.data(), scene->soup.x3.data(),
        scene->soup.y3.data(), scene->soup.z3.data(), scene->SegmentCount(), scene->firstX.data(),
        scene->firstY.data(), scene->firstZ.data(), scene->secondX.data(),
        scene->secondY.data(), scene->secondZ.data());
    const Hits expected = CpuHits(*scene);
    for (int repeat = 0; repeat < 2; ++repeat) {
      SCOPED_TRACE(testing::Message() << "repeat " << repeat);
      Hits hits = UntouchedHits(scene->SegmentCount());
      RayMesh_HitMeshFaceID_ComputingMode(device, 0, scene->SegmentCount(),
                                          hits.fractions.data(), hits.triangles.data());
      for (int32_t segment = 0; segment < scene->SegmentCount(); ++segment) {
        ExpectSameHit(hits, expected, segment);
      }
    }
    RayMesh_HitMeshFaceID_FreeParametrization(device);
  }
}

// The outcome: a skipped compute call copies out the set-up's misses (true)
// or writes nothing (false).
using MemoryFailureCase = zenora::testing::MemoryFailureCase<bool>;

class MemoryFailureTest : public testing::TestWithParam<MemoryFailureCase> {};

// A failed allocation or copy launches nothing (a kernel given a null buffer
// would crash, under the sanitizers too) and leaves the caller's outputs as
// after a skipped launch; the next scene is unaffected.
TEST_P(MemoryFailureTest, LaunchesNothingAndNextSceneIsSound) {
  const MemoryFailureCase& failureCase = GetParam();
  const Scene scene = RandomScene(13u, 40, 700, false);
  const Window window = {100, 613};
  const int32_t device = GPU_DeviceValid();

  Hits hits = UntouchedHits(scene.SegmentCount());
  const std::uint64_t launches = zenora::testing::LaunchesWithFailure(
      failureCase.stage, failureCase.failure,
      [&] {
        RayMesh_HitMeshFaceID_SetParametrization(
            device, scene.TriangleCount(), scene.soup.x1.data(), scene.soup.y1.data(), scene.soup.z1.data(),
            scene.soup.x2.data(), scene.soup.y2.data(), scene.soup.z2.data(), scene.soup.x3.data(),
            scene.soup.y3.data(), scene.soup.z3.data(), scene.SegmentCount(), scene.firstX.data(),
            scene.firstY.data(), scene.firstZ.data(), scene.secondX.data(),
            scene.secondY.data(), scene.secondZ.data());
      },
      [&] {
        RayMesh_HitMeshFaceID_ComputingMode(device, window.first, window.second,
                                            hits.fractions.data(), hits.triangles.data());
      });
  RayMesh_HitMeshFaceID_FreeParametrization(device);
  EXPECT_EQ(launches, 0u);
  const std::vector<bool> covered =
      zenora::testing::CoveredByWindows({window}, scene.SegmentCount());
  for (int32_t segment = 0; segment < scene.SegmentCount(); ++segment) {
    if (covered[segment] && failureCase.outcome) {
      ASSERT_EQ(hits.fractions[segment], 1.0) << "segment " << segment;
      ASSERT_EQ(hits.triangles[segment], -1) << "segment " << segment;
    } else {
      ExpectUntouched(hits, segment);
    }
  }
  (void)cudaGetLastError();

  const Hits expected = CpuHits(scene);
  const Hits next = GpuHitsWhole(scene);
  for (int32_t segment = 0; segment < scene.SegmentCount(); ++segment) {
    ExpectSameHit(next, expected, segment);
  }
}

using enum zenora::standin::MemoryCall;
using enum zenora::testing::FailureStage;
using Case = MemoryFailureCase;

// The set-up uploads 16 buffers (triangle count, 9 vertex arrays, 6 segment
// end arrays), then allocates the fractions and the triangles; a compute call
// uploads its window.
INSTANTIATE_TEST_SUITE_P(
    HitFace, MemoryFailureTest,
    testing::Values(Case{"SetUpTriangleCount", kSetUp, {kMalloc, 0}, false},
                    Case{"SetUpVertexUpload", kSetUp, {kMalloc, 4}, false},
                    Case{"SetUpSegmentEndUpload", kSetUp, {kMalloc, 12}, false},
                    Case{"SetUpTriangleCountCopy", kSetUp, {kMemcpy, 0}, false},
                    Case{"SetUpEveryCall", kSetUp, {kMalloc, 0, -1}, false},
                    Case{"SetUpTriangles", kSetUp, {kMallocManaged, 1}, false},
                    Case{"WindowAllocation", kCompute, {kMalloc, 0}, true},
                    Case{"WindowCopy", kCompute, {kMemcpy, 0}, true}),
    zenora::testing::CaseName());

TEST(HitFace, DeviceValidForwardsTheFrame) {
  EXPECT_EQ(GPU_DeviceValid(), 0);
  zenora::standin::ScopedDevices none(nullptr, 0);
  EXPECT_EQ(GPU_DeviceValid(), -1);
}

}  // namespace
