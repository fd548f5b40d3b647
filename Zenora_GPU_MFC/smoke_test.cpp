// The CUDA build's check: the library compiled by nvcc loads against the real
// runtime and, with no GPU, finds no device; a whole lifecycle then neither
// crashes nor writes results it never computed.

#include <zenora/Zenora_GPU_MFC.h>
#include <zenora/gpu_test_support.h>
#include <zenora/triangle_soup_testing.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

TEST(FaceSunshineSmoke, WithoutGpuNothingIsWritten) {
  ASSERT_EQ(zenora::testing::QuietDeviceValid(GPU_DeviceValid), -1);

  const zenora::testing::TriangleSoup soup{{{0, 0, 0}, {1, 1, 1}, {2, 2, 2}}};
  const std::vector<int32_t> own(700, 0);
  const std::vector<double> centres(700, 0.5);
  const std::vector<double> sun = {0.6};
  const std::vector<int32_t> minutes = {30};
  RayMesh_MeshFaceCenter_SetParametrization(
      0, 700, own.data(), 100.0, soup.Count(), soup.x1.data(), soup.y1.data(), soup.z1.data(),
      soup.x2.data(), soup.y2.data(), soup.z2.data(), soup.x3.data(), soup.y3.data(),
      soup.z3.data(), centres.data(), centres.data(), centres.data(), sun.data(), sun.data(),
      sun.data(), minutes.data(), 1);
  std::vector<int32_t> minutesOut(700, -7);
  RayMesh_MeshFaceCenter_ComputingMode(0, 0, 700, minutesOut.data());
  RayMesh_MeshFaceCenter_FreeParametrization(0);
  EXPECT_EQ(minutesOut, std::vector<int32_t>(700, -7));
}
