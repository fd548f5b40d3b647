#include <zenora/gpu_launch.h>

#include <gtest/gtest.h>

TEST(WindowBlocks, Basic) { EXPECT_EQ(zenora::gpu::WindowBlocks(0, 700, 512), 2u); }
