#include <zenora/Zenora_CPU.h>
#include <zenora/Zenora_GPU_Point2D.h>
#include <zenora/gpu_test_support.h>
#include <zenora/memory_failure_testing.h>
#include <zenora/triangle_soup_testing.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <vector>

namespace {

constexpr double kPlaneZ = 1.5;
constexpr int kUntouched = 12345;

// Obstacles above a grid plane, the grid, and a series of sun steps.
struct GridScene {
  zenora::testing::TriangleSoup soup;
  std::vector<double> pointX, pointY;
  std::vector<double> sunX, sunY, sunZ;
  std::vector<int> stepMinutes;

  int TriangleCount() const { return soup.Count(); }
  int PointCount() const { return static_cast<int>(pointX.size()); }
  int StepCount() const { return static_cast<int>(sunX.size()); }
  const double* Soup(int array) const { return zenora::testing::DataOrNull(soup.Coordinates(array)); }
};

// Uniform in [low, high) from the generator's bits, the same on every standard library.
double Uniform(std::mt19937_64& random, double low, double high) {
  return low + (high - low) * (static_cast<double>(random() >> 11) * 0x1.0p-53);
}

GridScene MakeRandomScene(std::uint64_t seed, int triangles, int points, int steps) {
  std::mt19937_64 random(seed);
  GridScene scene;
  for (int triangle = 0; triangle < triangles; ++triangle) {
    const double centreX = Uniform(random, 0, 20);
    const double centreY = Uniform(random, 0, 20);
    zenora::testing::Vec3 corners[3];
    for (zenora::testing::Vec3& corner : corners) {
      corner.x = centreX + Uniform(random, -3, 3);
      corner.y = centreY + Uniform(random, -3, 3);
      // Every fifth vertex sits exactly on the plane: it must not move.
      const bool onPlane = random() % 5 == 0;
      corner.z = onPlane ? kPlaneZ : kPlaneZ + Uniform(random, 0.1, 6);
    }
    scene.soup.Add({corners[0], corners[1], corners[2]});
  }
  for (int point = 0; point < points; ++point) {
    scene.pointX.push_back(Uniform(random, -2, 22));
    scene.pointY.push_back(Uniform(random, -2, 22));
  }
  const int minuteChoices[] = {0, 10, 15, 60};
  for (int step = 0; step < steps; ++step) {
    scene.sunX.push_back(Uniform(random, -0.6, 0.6));
    scene.sunY.push_back(Uniform(random, -0.6, 0.6));
    scene.sunZ.push_back(Uniform(random, 0.2, 1.0));
    scene.stepMinutes.push_back(minuteChoices[random() % 4]);
  }
  return scene;
}

// The CPU grid mode, one step per projection and judgement, as a host would chain it.
void CpuGridMode(const GridScene& scene, int start, int end, std::vector<int>& totals,
                 std::vector<int>& marks) {
  const int triangles = scene.TriangleCount();
  const int points = scene.PointCount();
  std::vector<double> shadow[9];
  for (auto& array : shadow) {
    array.assign(triangles > 0 ? triangles : 1, 0.0);
  }
  const std::vector<double> pointZ(points, kPlaneZ);
  std::vector<int> flags(points);
  for (int step = start; step < end; ++step) {
    ProjectionTriangelToPlane(0, triangles, kPlaneZ, 0, scene.Soup(0), scene.Soup(1),
                              scene.Soup(2), scene.Soup(3), scene.Soup(4), scene.Soup(5),
                              scene.Soup(6), scene.Soup(7), scene.Soup(8), scene.sunX[step],
                              scene.sunY[step], scene.sunZ[step], shadow[0].data(),
                              shadow[1].data(), shadow[2].data(), shadow[3].data(),
                              shadow[4].data(), shadow[5].data(), shadow[6].data(),
                              shadow[7].data(), shadow[8].data());
    flags.assign(points, 0);
    JudgePointIsInTriangle(0, points, scene.pointX.data(), scene.pointY.data(), pointZ.data(),
                           triangles, shadow[0].data(), shadow[1].data(), shadow[2].data(),
                           shadow[3].data(), shadow[4].data(), shadow[5].data(),
                           shadow[6].data(), shadow[7].data(), shadow[8].data(),
                           scene.stepMinutes[step], totals.data(), flags.data());
    for (int point = 0; point < points; ++point) {
      marks[static_cast<std::size_t>(step) * points + point] = flags[point];
    }
  }
}

// One uploaded scene for the lifetime of the object.
class UploadedScene {
 public:
  explicit UploadedScene(const GridScene& scene) : scene_(scene) {
    RayMesh_Point2D_SetParametrization(
        kDevice, scene.TriangleCount(), scene.Soup(0), scene.Soup(1), scene.Soup(2),
        scene.Soup(3), scene.Soup(4), scene.Soup(5), scene.Soup(6), scene.Soup(7),
        scene.Soup(8), scene.PointCount(), scene.pointX.empty() ? nullptr : scene.pointX.data(),
        scene.pointY.empty() ? nullptr : scene.pointY.data());
  }
  ~UploadedScene() { RayMesh_Point2D_FreeParametrization(kDevice); }
  UploadedScene(const UploadedScene&) = delete;
  UploadedScene& operator=(const UploadedScene&) = delete;

  void Compute(int start, int end, int* minutesOut, int* marksOut) const {
    RayMesh_Point2D_ComputingMode(kDevice, kPlaneZ, start, end, scene_.sunX.data(),
                                  scene_.sunY.data(), scene_.sunZ.data(),
                                  scene_.stepMinutes.data(), scene_.TriangleCount(),
                                  scene_.PointCount(), minutesOut, marksOut);
  }

 private:
  static constexpr int kDevice = 0;
  const GridScene& scene_;
};

std::vector<int> MarksArray(const GridScene& scene) {
  return std::vector<int>(static_cast<std::size_t>(scene.StepCount()) * scene.PointCount(),
                          kUntouched);
}

TEST(GridProjection, DeviceValidPicksTheStandInDevice) { EXPECT_EQ(GPU_DeviceValid(), 0); }

struct RandomSceneCase {
  const char* name;
  int triangles;
  int points;
  int steps;
  std::uint64_t seed;
};

class GridProjectionMatchesCpu : public testing::TestWithParam<RandomSceneCase> {};

// Marks of every step and the minutes equal the CPU grid mode's bit for bit.
TEST_P(GridProjectionMatchesCpu, StepByStep) {
  const RandomSceneCase& sceneCase = GetParam();
  const GridScene scene =
      MakeRandomScene(sceneCase.seed, sceneCase.triangles, sceneCase.points, sceneCase.steps);
  std::vector<int> expectedMinutes(scene.PointCount(), 0);
  std::vector<int> expectedMarks = MarksArray(scene);
  CpuGridMode(scene, 0, scene.StepCount(), expectedMinutes, expectedMarks);

  std::vector<int> minutes(scene.PointCount(), kUntouched);
  std::vector<int> marks = MarksArray(scene);
  {
    const UploadedScene uploaded(scene);
    uploaded.Compute(0, scene.StepCount(), minutes.data(), marks.data());
  }
  EXPECT_EQ(minutes, expectedMinutes);
  EXPECT_EQ(marks, expectedMarks);
  if (scene.TriangleCount() > 0) {
    // The scene must exercise both answers, or the comparison proves little.
    int shaded = 0;
    for (int mark : marks) {
      shaded += mark == -1;
    }
    EXPECT_GT(shaded, 0);
    EXPECT_LT(shaded, static_cast<int>(marks.size()));
  }
}

INSTANTIATE_TEST_SUITE_P(
    RandomScenes, GridProjectionMatchesCpu,
    testing::Values(RandomSceneCase{"ManyPointsTwoBlocksOfTriangles", 40, 300, 12, 7},
                    RandomSceneCase{"ExactlyOneBlockEach", 32, 32, 5, 11},
                    RandomSceneCase{"OneShortAndOneOver", 31, 33, 4, 13},
                    RandomSceneCase{"NoTriangles", 0, 50, 3, 19}),
    zenora::testing::CaseName());

// Shadows whose answer is plain: a horizontal triangle (0,0)-(2,0)-(0,2) at
// height 2.5, i.e. 1 above the plane, except where a vertex is on the plane.
TEST(GridProjection, KnownShadows) {
  struct Case {
    const char* name;
    double sunX, sunY, sunZ;
    double pointX, pointY;
    int mark;
  };
  const Case cases[] = {
      {"InsideUnderOverheadSun", 0, 0, 1, 0.5, 0.5, -1},
      {"OnAnEdgeIsLit", 0, 0, 1, 1.0, 0.0, 0},
      {"OnAVertexIsLit", 0, 0, 1, 0.0, 0.0, 0},
      {"OutsideBeyondTheHypotenuse", 0, 0, 1, 1.5, 1.5, 0},
      // Sun towards +x at 0.6/0.8: the shadow moves 0.75 towards -x.
      {"ShadowShiftedAwayFromTheSun", 0.6, 0, 0.8, -0.5, 0.5, -1},
      {"OriginalPlaceNowLit", 0.6, 0, 0.8, 1.5, 0.25, 0},
  };
  for (const Case& sunCase : cases) {
    SCOPED_TRACE(sunCase.name);
    GridScene scene;
    scene.soup.Add({{0, 0, kPlaneZ + 1}, {2, 0, kPlaneZ + 1}, {0, 2, kPlaneZ + 1}});
    scene.pointX = {sunCase.pointX};
    scene.pointY = {sunCase.pointY};
    scene.sunX = {sunCase.sunX};
    scene.sunY = {sunCase.sunY};
    scene.sunZ = {sunCase.sunZ};
    scene.stepMinutes = {10};
    int minutes = kUntouched;
    int mark = kUntouched;
    {
      const UploadedScene uploaded(scene);
      uploaded.Compute(0, 1, &minutes, &mark);
    }
    EXPECT_EQ(mark, sunCase.mark);
    EXPECT_EQ(minutes, sunCase.mark == -1 ? -10 : 0);
  }
}

// The minutes accumulate across calls since the set-up: split windows equal
// one window, and a window computed twice counts twice.
TEST(GridProjection, MinutesAccumulateAcrossWindows) {
  const GridScene scene = MakeRandomScene(23, 20, 100, 20);
  std::vector<int> wholeMinutes(scene.PointCount());
  std::vector<int> wholeMarks = MarksArray(scene);
  {
    const UploadedScene uploaded(scene);
    uploaded.Compute(0, 20, wholeMinutes.data(), wholeMarks.data());
  }
  std::vector<int> splitMinutes(scene.PointCount());
  std::vector<int> splitMarks = MarksArray(scene);
  std::vector<int> twiceMinutes(scene.PointCount());
  {
    const UploadedScene uploaded(scene);
    uploaded.Compute(0, 10, splitMinutes.data(), splitMarks.data());
    uploaded.Compute(10, 20, splitMinutes.data(), splitMarks.data());
    uploaded.Compute(0, 20, twiceMinutes.data(), splitMarks.data());
  }
  EXPECT_EQ(splitMinutes, wholeMinutes);
  EXPECT_EQ(splitMarks, wholeMarks);
  bool someShaded = false;
  for (int point = 0; point < scene.PointCount(); ++point) {
    EXPECT_EQ(twiceMinutes[point], 2 * wholeMinutes[point]) << "point " << point;
    someShaded = someShaded || wholeMinutes[point] < 0;
  }
  EXPECT_TRUE(someShaded);
}

// Rows outside the window stay as the caller left them; an empty window
// writes only the running totals.
TEST(GridProjection, WindowTouchesOnlyItsRows) {
  const GridScene scene = MakeRandomScene(29, 15, 40, 10);
  std::vector<int> expectedMinutes(scene.PointCount(), 0);
  std::vector<int> expectedMarks = MarksArray(scene);
  CpuGridMode(scene, 3, 7, expectedMinutes, expectedMarks);

  std::vector<int> marks = MarksArray(scene);
  std::vector<int> minutes(scene.PointCount(), kUntouched);
  const UploadedScene uploaded(scene);
  uploaded.Compute(3, 7, minutes.data(), marks.data());
  EXPECT_EQ(marks, expectedMarks);
  EXPECT_EQ(minutes, expectedMinutes);

  struct EmptyWindow {
    int start, end;
  };
  for (const EmptyWindow window : {EmptyWindow{7, 7}, EmptyWindow{9, 4}}) {
    SCOPED_TRACE(testing::Message() << "[" << window.start << ", " << window.end << ")");
    std::vector<int> totals(scene.PointCount(), kUntouched);
    uploaded.Compute(window.start, window.end, totals.data(), marks.data());
    EXPECT_EQ(totals, expectedMinutes);
    EXPECT_EQ(marks, expectedMarks);
  }
}

// Empty counts: nothing of the caller's arrays is read (there may be none),
// every point stays lit, and with no points nothing is written.
TEST(GridProjection, EmptyCounts) {
  GridScene noTriangles;
  noTriangles.pointX = {0.5, 1.5};
  noTriangles.pointY = {0.5, 1.5};
  noTriangles.sunX = {0.1, 0.2};
  noTriangles.sunY = {0.1, -0.2};
  noTriangles.sunZ = {0.9, 0.8};
  noTriangles.stepMinutes = {10, 10};
  std::vector<int> minutes(2, kUntouched);
  std::vector<int> marks(4, kUntouched);
  {
    const UploadedScene uploaded(noTriangles);  // null triangle arrays
    uploaded.Compute(0, 2, minutes.data(), marks.data());
  }
  EXPECT_EQ(minutes, (std::vector<int>{0, 0}));
  EXPECT_EQ(marks, (std::vector<int>{0, 0, 0, 0}));

  GridScene noPoints = MakeRandomScene(31, 5, 0, 2);
  int untouched = kUntouched;
  {
    const UploadedScene uploaded(noPoints);  // null point arrays
    uploaded.Compute(0, 2, &untouched, &untouched);
  }
  EXPECT_EQ(untouched, kUntouched);
}

// The outcome: the step whose judgement is skipped (its marks stay 0, its
// minutes are not taken), or -1: a failed set-up, after which nothing is written.
using MemoryFailureCase = zenora::testing::MemoryFailureCase<int>;

class GridProjectionMemoryFailure : public testing::TestWithParam<MemoryFailureCase> {};

// A failed allocation or copy launches no kernel with a missing buffer (it
// would crash, under the sanitizers too) and leaves the outputs as after the
// skipped launches; the next scene is unaffected.
TEST_P(GridProjectionMemoryFailure, SkipsWhatLacksABufferAndNextSceneIsSound) {
  const MemoryFailureCase& failureCase = GetParam();
  const int skippedStep = failureCase.outcome;
  const GridScene scene = MakeRandomScene(37, 40, 100, 4);
  std::vector<int> expectedMinutes(scene.PointCount(), kUntouched);
  std::vector<int> expectedMarks = MarksArray(scene);
  std::uint64_t expectedLaunches = 0;
  if (skippedStep >= 0) {
    expectedMinutes.assign(scene.PointCount(), 0);
    CpuGridMode(scene, 0, skippedStep, expectedMinutes, expectedMarks);
    CpuGridMode(scene, skippedStep + 1, scene.StepCount(), expectedMinutes,
                expectedMarks);
    for (int point = 0; point < scene.PointCount(); ++point) {
      expectedMarks[static_cast<std::size_t>(skippedStep) * scene.PointCount() +
                    point] = 0;
    }
    // A projection and a judgement per step (with the shadow cells, the
    // cells' count and fill come between), less the skipped judgement.
    const int launchesPerStep = zenora::testing::ScopedFullScan::Active() ? 2 : 4;
    expectedLaunches = launchesPerStep * scene.StepCount() - 1;
  }

  std::vector<int> minutes(scene.PointCount(), kUntouched);
  std::vector<int> marks = MarksArray(scene);
  {
    std::optional<UploadedScene> uploaded;
    EXPECT_EQ(zenora::testing::LaunchesWithFailure(
                  failureCase.stage, failureCase.failure, [&] { uploaded.emplace(scene); },
                  [&] { uploaded->Compute(0, scene.StepCount(), minutes.data(), marks.data()); }),
              expectedLaunches);
  }
  EXPECT_EQ(minutes, expectedMinutes);
  EXPECT_EQ(marks, expectedMarks);
  (void)cudaGetLastError();

  std::vector<int> cpuMinutes(scene.PointCount(), 0);
  std::vector<int> cpuMarks = MarksArray(scene);
  CpuGridMode(scene, 0, scene.StepCount(), cpuMinutes, cpuMarks);
  const UploadedScene next(scene);
  next.Compute(0, scene.StepCount(), minutes.data(), marks.data());
  EXPECT_EQ(minutes, cpuMinutes);
  EXPECT_EQ(marks, cpuMarks);
}

using enum zenora::standin::MemoryCall;
using enum zenora::testing::FailureStage;
using Case = MemoryFailureCase;

// The set-up allocates 29 managed buffers: 9 vertex arrays, 9 shadow arrays,
// 3 sun components, 2 point arrays, the totals, the marks, then the plane
// height, step minutes and the two padded counts. Each step reads the padded
// triangle count, uploads the triangle count (allocation, copy), then reads
// the padded point count.
INSTANTIATE_TEST_SUITE_P(
    Failures, GridProjectionMemoryFailure,
    testing::Values(Case{"SetUpVertices", kSetUp, {kMallocManaged, 0}, -1},
                    Case{"SetUpShadows", kSetUp, {kMallocManaged, 12}, -1},
                    Case{"SetUpSunComponent", kSetUp, {kMallocManaged, 19}, -1},
                    Case{"SetUpPoints", kSetUp, {kMallocManaged, 22}, -1},
                    Case{"SetUpPaddedPointCount", kSetUp, {kMallocManaged, 28}, -1},
                    Case{"SetUpEveryCall", kSetUp, {kMallocManaged, 0, -1}, -1},
                    Case{"FirstStepCountAllocation", kCompute, {kMalloc, 0}, 0},
                    Case{"FirstStepCountCopy", kCompute, {kMemcpy, 1}, 0},
                    Case{"ThirdStepCountAllocation", kCompute, {kMalloc, 2}, 2}),
    zenora::testing::CaseName());

}  // namespace
