#include <cuda_runtime.h>
#include <zenora/cuda_standin_testing.h>

#include <gtest/gtest.h>

TEST(StandinDevices, DefaultDevice) {
  int count = -1;
  EXPECT_EQ(cudaGetDeviceCount(&count), cudaSuccess);
  EXPECT_EQ(count, 1);
}
