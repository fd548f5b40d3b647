// The ray tile walk as the sunshine kernels use it, on the stand-in: every
// active thread sees the whole series once, in order and unchanged, across
// tile boundaries and with surplus threads in the last block.

#include <zenora/gpu_launch.h>
#include <zenora/gpu_ray_tile.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

constexpr unsigned kThreadsPerBlock = 512;

// For each item of [0, itemCount): visits[item] counts the steps it saw and
// faults[item] those that came out of order or differ from the series.
__global__ void RayTileWalkKernel(int itemCount, int rayCount, double* towardSunX,
                                  double* towardSunY, double* towardSunZ, int* stepMinutes,
                                  int* visits, int* faults) {
  ZENORA_DYNAMIC_SHARED(double, rayTile);
  const std::int64_t item = static_cast<std::int64_t>(blockIdx.x) * blockDim.x + threadIdx.x;
  const bool active = item < itemCount;
  int seen = 0;
  int wrong = 0;
  zenora::gpu::ForEachRayStep(
      rayTile, rayCount, towardSunX, towardSunY, towardSunZ, stepMinutes, active,
      [&](int step, zenora::geom::Vec3 towardSun, int minutesOfStep) {
        if (step != seen || towardSun.x != towardSunX[step] || towardSun.y != towardSunY[step] ||
            towardSun.z != towardSunZ[step] || minutesOfStep != stepMinutes[step]) {
          ++wrong;
        }
        ++seen;
      });
  if (active) {
    visits[item] = seen;
    faults[item] = wrong;
  }
}

TEST(RayTileBytes, WholeSeriesUpToOneFullTile) {
  struct Case {
    int rayCount;
    std::size_t expected;
  };
  const Case cases[] = {{-5, 0}, {0, 0}, {1, 28}, {1754, 1754 * 28}, {1755, 49140}, {1756, 49140},
                        {8760, 49140}};
  for (const Case& test : cases) {
    SCOPED_TRACE(testing::Message() << test.rayCount << " steps");
    EXPECT_EQ(zenora::gpu::RayTileBytes(test.rayCount), test.expected);
  }
  EXPECT_LE(zenora::gpu::RayTileBytes(1 << 30),
            static_cast<std::size_t>(zenora::gpu::kSharedBytesPerBlock));
}

TEST(ForEachRayStep, EveryActiveThreadSeesTheWholeSeriesInOrder) {
  // 600 items: a full block and one with 424 surplus threads.
  constexpr int kItemCount = 600;
  for (int rayCount : {0, 1, 1755, 1756, 2 * 1755 + 7}) {
    SCOPED_TRACE(testing::Message() << rayCount << " steps");
    // Distinct values per step and per component, so a misplaced tile entry shows.
    std::vector<double> towardSunX, towardSunY, towardSunZ;
    std::vector<int> stepMinutes;
    for (int step = 0; step < rayCount; ++step) {
      towardSunX.push_back(step + 0.25);
      towardSunY.push_back(-step - 0.5);
      towardSunZ.push_back(step * 3.0 + 0.125);
      stepMinutes.push_back(step % 61 + 1);
    }
    std::vector<int> visits(kItemCount, -1);
    std::vector<int> faults(kItemCount, -1);
    ASSERT_TRUE(zenora::gpu::Launch(
        RayTileWalkKernel, zenora::gpu::WindowBlocks(0, kItemCount, kThreadsPerBlock),
        kThreadsPerBlock, zenora::gpu::RayTileBytes(rayCount), kItemCount, rayCount,
        towardSunX.data(), towardSunY.data(), towardSunZ.data(), stepMinutes.data(),
        visits.data(), faults.data()));
    EXPECT_EQ(visits, std::vector<int>(kItemCount, rayCount));
    EXPECT_EQ(faults, std::vector<int>(kItemCount, 0));
  }
}

}  // namespace
