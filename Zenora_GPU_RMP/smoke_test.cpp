// The CUDA build's check: the library compiled by nvcc loads against the real
// runtime and, with no GPU, finds no device; a whole lifecycle then neither
// crashes nor writes results it never computed.

#include <zenora/Zenora_GPU_RMP.h>
#include <zenora/gpu_test_support.h>
#include <zenora/triangle_soup_testing.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

TEST(PointSunshineSmoke, WithoutGpuNothingIsWritten) {
  ASSERT_EQ(zenora::testing::QuietDeviceValid(GPU_DeviceValid), -1);

  const zenora::testing::TriangleSoup soup{{{0, 0, 0}, {1, 1, 1}, {2, 2, 2}}};
  const std::vector<double> points(700, 0.5);
  const std::vector<double> sun = {0.6};
  const std::vector<int32_t> minutes = {30};
  RayMesh_Point3d_SetParametrization(0, 700, 100.0, soup.Count(), soup.x1.data(), soup.y1.data(),
                                     soup.z1.data(), soup.x2.data(), soup.y2.data(),
                                     soup.z2.data(), soup.x3.data(), soup.y3.data(),
                                     soup.z3.data(), points.data(), points.data(), points.data(),
                                     sun.data(), sun.data(), sun.data(), minutes.data(), 1);
  std::vector<int32_t> minutesOut(700, -7);
  std::vector<int32_t> marksOut(700, -7);
  RayMesh_Point3d_ComputingMode(0, 0, 700, minutesOut.data(), marksOut.data());
  RayMesh_Point3d_FreeParametrization(0);
  EXPECT_EQ(minutesOut, std::vector<int32_t>(700, -7));
  EXPECT_EQ(marksOut, std::vector<int32_t>(700, -7));
}
