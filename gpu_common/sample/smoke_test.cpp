#include <zenora/Zenora_GPU_Sample.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#if defined(ZENORA_CUDA)
// No GPU on the build machines: the real runtime finds no device, the check
// prints nothing, and a compute call neither crashes nor claims to have run.
TEST(GpuSampleSmoke, RealRuntimeWithoutGpuFindsNoDevice) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(GPU_DeviceValid(), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  const std::vector<int32_t> values(700, 3);
  const std::vector<int32_t> weights = {1, 2};
  std::vector<int64_t> out(700, -7);
  EXPECT_NE(Sample_WindowWeightedSum(0, 0, 700, values.data(), 2, weights.data(), out.data()), 1);
}
#else
TEST(GpuSampleSmoke, StandInHostIsDeviceZeroAndRunsTheKernel) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(GPU_DeviceValid(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  const std::vector<int32_t> values(700, 3);
  const std::vector<int32_t> weights = {1, 2};
  std::vector<int64_t> out(700, -7);
  ASSERT_EQ(Sample_WindowWeightedSum(0, 0, 700, values.data(), 2, weights.data(), out.data()), 1);
  for (int64_t value : out) {
    ASSERT_EQ(value, 9);
  }
}
#endif
