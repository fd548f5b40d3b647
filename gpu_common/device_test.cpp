#include <zenora/cuda_standin_testing.h>
#include <zenora/gpu_device.h>

#include <gtest/gtest.h>

TEST(DeviceValid, DefaultHostDeviceIsChosenSilently) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(zenora::gpu::DeviceValid(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}
