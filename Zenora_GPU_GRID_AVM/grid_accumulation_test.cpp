#include <zenora/Zenora_GPU_GRID_AVM.h>
#include <zenora/cuda_standin_testing.h>
#include <zenora/gpu_test_support.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace {

constexpr int kDevice = 0;
constexpr int kUntouched = 12345;
constexpr int kMinutesPerStep = 10;
constexpr int kLastStepMinutes = 5;

// Parameters and marks uploaded for the lifetime of the object.
class UploadedMarks {
 public:
  UploadedMarks(int minimumRun, int rowLength, int stepCount, const std::vector<int>& marks,
                int resultCount) {
    const int parameters[7] = {-1, -1, minimumRun, kMinutesPerStep, kLastStepMinutes,
                               rowLength, stepCount};
    RayMesh_GRID_AVM_SetParametrization(kDevice, parameters, 7,
                                        marks.empty() ? nullptr : marks.data(),
                                        static_cast<int>(marks.size()), resultCount);
  }
  ~UploadedMarks() { RayMesh_GRID_AVM_FreeParametrization(kDevice); }
  UploadedMarks(const UploadedMarks&) = delete;
  UploadedMarks& operator=(const UploadedMarks&) = delete;
};

struct RunCase {
  const char* name;
  int minimumRun;
  std::vector<int> marks;  // one grid point, one mark per step
  int minutes;
};

class ValidSunshineOfOnePoint : public testing::TestWithParam<RunCase> {};

TEST_P(ValidSunshineOfOnePoint, CountsOnlyLongEnoughRuns) {
  const RunCase& runCase = GetParam();
  const UploadedMarks uploaded(runCase.minimumRun, 1, static_cast<int>(runCase.marks.size()),
                               runCase.marks, 1);
  int minutes = kUntouched;
  RayMesh_GRID_AVM(kDevice, 0, 1, &minutes);
  EXPECT_EQ(minutes, runCase.minutes);
}

// Minimum run 3 unless stated, 10 minutes per step, 5 for the last step.
INSTANTIATE_TEST_SUITE_P(
    Runs, ValidSunshineOfOnePoint,
    testing::Values(
        RunCase{"RunOfThreeCountsTrailingPairDoesNot", 3, {0, 0, 0, -1, 0, 0}, 30},
        RunCase{"AllLitGetsLastStepMinutes", 3, {0, 0, 0, 0, 0, 0}, 55},
        RunCase{"AllShaded", 3, {-1, -1, -1, -1, -1, -1}, 0},
        RunCase{"ShortRunThenRunToTheEnd", 3, {0, 0, -1, 0, 0, 0, 0}, 35},
        RunCase{"RunEndedByShadedLastStep", 3, {0, 0, 0, 0, 0, -1}, 50},
        RunCase{"MinimumZeroCountsEveryRun", 0, {0, -1, -1, 0}, 15},
        RunCase{"AnyNonZeroMarkIsShade", 3, {0, 0, 0, 7, 0, 0, 0}, 55},
        RunCase{"NoSteps", 3, {}, 0}),
    zenora::testing::CaseName());

// Patterns with certain answers at minimum run 3, given to the points in turn.
struct PointPattern {
  int marks[6];
  int minutes;
};
constexpr PointPattern kPatterns[] = {
    {{0, 0, 0, -1, 0, 0}, 30},
    {{0, 0, 0, 0, 0, 0}, 55},
    {{-1, -1, -1, -1, -1, -1}, 0},
    {{0, 0, 0, 0, 0, -1}, 50},
    {{-1, 0, 0, -1, 0, 0}, 0},
};
constexpr int kPatternCount = sizeof kPatterns / sizeof kPatterns[0];
constexpr int kSteps = 6;

// Marks in step rows: point i at step k is entry k * rowLength + i.
std::vector<int> PatternMarks(int rowLength) {
  std::vector<int> marks(static_cast<std::size_t>(kSteps) * rowLength);
  for (int point = 0; point < rowLength; ++point) {
    for (int step = 0; step < kSteps; ++step) {
      marks[static_cast<std::size_t>(step) * rowLength + point] =
          kPatterns[point % kPatternCount].marks[step];
    }
  }
  return marks;
}

// A 600-point window at an offset runs two blocks: every point of the window
// is computed from its own column, and nothing outside it is written.
TEST(GridAccumulation, WindowOfSixHundredPoints) {
  constexpr int kRowLength = 700;
  constexpr int kStart = 50;
  constexpr int kEnd = 650;
  const UploadedMarks uploaded(3, kRowLength, kSteps, PatternMarks(kRowLength), kRowLength);
  std::vector<int> minutes(kRowLength, kUntouched);
  RayMesh_GRID_AVM(kDevice, kStart, kEnd, minutes.data());
  for (int point = 0; point < kRowLength; ++point) {
    const bool inWindow = point >= kStart && point < kEnd;
    EXPECT_EQ(minutes[point], inWindow ? kPatterns[point % kPatternCount].minutes : kUntouched)
        << "point " << point;
  }
}

// A compute call replaces its window's results: repeating it, or computing
// overlapping windows, gives the same outputs.
TEST(GridAccumulation, RepeatedWindowGivesTheSameOutputs) {
  constexpr int kRowLength = 40;
  const UploadedMarks uploaded(3, kRowLength, kSteps, PatternMarks(kRowLength), kRowLength);
  std::vector<int> first(kRowLength, kUntouched);
  RayMesh_GRID_AVM(kDevice, 0, kRowLength, first.data());
  std::vector<int> again(kRowLength, kUntouched);
  RayMesh_GRID_AVM(kDevice, 10, 30, again.data());
  RayMesh_GRID_AVM(kDevice, 0, kRowLength, again.data());
  RayMesh_GRID_AVM(kDevice, 0, kRowLength, again.data());
  EXPECT_EQ(again, first);
}

TEST(GridAccumulation, ZeroStepsGiveZero) {
  const UploadedMarks uploaded(3, 600, 0, {}, 600);
  std::vector<int> minutes(600, kUntouched);
  RayMesh_GRID_AVM(kDevice, 0, 600, minutes.data());
  EXPECT_EQ(minutes, std::vector<int>(600, 0));
}

TEST(GridAccumulation, EmptyWindowWritesNothing) {
  const UploadedMarks uploaded(3, 10, kSteps, PatternMarks(10), 10);
  std::vector<int> minutes(10, kUntouched);
  RayMesh_GRID_AVM(kDevice, 5, 5, minutes.data());
  RayMesh_GRID_AVM(kDevice, 8, 2, minutes.data());
  EXPECT_EQ(minutes, std::vector<int>(10, kUntouched));
}

// When a launch cannot be configured, the window gets what the result buffer
// holds: earlier results where there are some, 0 (never stale or undefined
// memory) where the points were not computed yet. Fresh memory is filled
// with a non-zero pattern under the sanitizer build, which is where an
// uninitialised result buffer shows.
TEST(GridAccumulation, SkippedLaunchCopiesComputedOrZero) {
  constexpr int kRowLength = 20;
  const UploadedMarks uploaded(3, kRowLength, kSteps, PatternMarks(kRowLength), kRowLength);
  std::vector<int> minutes(kRowLength, kUntouched);
  RayMesh_GRID_AVM(kDevice, 0, 10, minutes.data());

  zenora::standin::SimulatedDevice smallBlocks{zenora::standin::DefaultDeviceProperties()};
  smallBlocks.properties.maxThreadsPerBlock = 256;  // the 512-thread launch is refused
  const zenora::standin::ScopedDevices devices(&smallBlocks, 1);
  std::vector<int> skipped(kRowLength, kUntouched);
  RayMesh_GRID_AVM(kDevice, 0, kRowLength, skipped.data());
  for (int point = 0; point < kRowLength; ++point) {
    EXPECT_EQ(skipped[point], point < 10 ? kPatterns[point % kPatternCount].minutes : 0)
        << "point " << point;
  }
}

struct SetUpFailureCase {
  const char* name;
  int managedCallsBeforeFailure;  // the set-up allocates the parameters, marks, results
};

class GridAccumulationSetUpFailure : public testing::TestWithParam<SetUpFailureCase> {};

// A set-up whose allocation failed launches nothing with a missing buffer (it
// would crash, under the sanitizers too) and writes nothing; the next set-up
// is unaffected.
TEST_P(GridAccumulationSetUpFailure, ComputeWritesNothingAndNextSetUpIsSound) {
  constexpr int kRowLength = 20;
  const std::vector<int> marks = PatternMarks(kRowLength);
  std::vector<int> minutes(kRowLength, kUntouched);
  {
    std::optional<UploadedMarks> uploaded;
    {
      const zenora::standin::ScopedMemoryFailure failure(
          {zenora::standin::MemoryCall::kMallocManaged, GetParam().managedCallsBeforeFailure});
      uploaded.emplace(3, kRowLength, kSteps, marks, kRowLength);
    }
    const std::uint64_t launchesBefore = zenora::standin::LaunchCount();
    RayMesh_GRID_AVM(kDevice, 0, kRowLength, minutes.data());
    EXPECT_EQ(zenora::standin::LaunchCount(), launchesBefore);
  }
  EXPECT_EQ(minutes, std::vector<int>(kRowLength, kUntouched));
  (void)cudaGetLastError();

  const UploadedMarks next(3, kRowLength, kSteps, marks, kRowLength);
  RayMesh_GRID_AVM(kDevice, 0, kRowLength, minutes.data());
  for (int point = 0; point < kRowLength; ++point) {
    EXPECT_EQ(minutes[point], kPatterns[point % kPatternCount].minutes) << "point " << point;
  }
}

INSTANTIATE_TEST_SUITE_P(FailedAllocation, GridAccumulationSetUpFailure,
                         testing::Values(SetUpFailureCase{"Parameters", 0},
                                         SetUpFailureCase{"Marks", 1},
                                         SetUpFailureCase{"Results", 2}),
                         zenora::testing::CaseName());

}  // namespace
