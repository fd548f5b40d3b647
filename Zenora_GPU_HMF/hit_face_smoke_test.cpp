// CUDA build only: the library compiled by nvcc loads against the real
// runtime (its device code and variables register at load) and, on a
// machine without a GPU, finds no device; the lifecycle then neither crashes
// nor claims results.

#include <zenora/Zenora_GPU_HMF.h>
#include <zenora/gpu_test_support.h>
#include <zenora/triangle_soup_testing.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

TEST(HitFaceSmoke, RealRuntimeWithoutGpuFindsNoDeviceAndLeavesOutputs) {
  EXPECT_EQ(zenora::testing::QuietDeviceValid(GPU_DeviceValid), -1);

  const zenora::testing::TriangleSoup soup{{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}};
  const std::vector<double> ends(700, 1.0);
  RayMesh_HitMeshFaceID_SetParametrization(0, soup.Count(), soup.x1.data(), soup.y1.data(),
                                           soup.z1.data(), soup.x2.data(), soup.y2.data(),
                                           soup.z2.data(), soup.x3.data(), soup.y3.data(),
                                           soup.z3.data(), 700,
                                           ends.data(), ends.data(), ends.data(), ends.data(),
                                           ends.data(), ends.data());
  std::vector<double> fractions(700, 9.0);
  std::vector<int32_t> triangles(700, 9);
  RayMesh_HitMeshFaceID_ComputingMode(0, 0, 700, fractions.data(), triangles.data());
  RayMesh_HitMeshFaceID_FreeParametrization(0);
  // Without a device nothing is copied out, or at most the set-up's misses.
  for (int segment = 0; segment < 700; ++segment) {
    const bool untouched = fractions[segment] == 9.0 && triangles[segment] == 9;
    const bool miss = fractions[segment] == 1.0 && triangles[segment] == -1;
    ASSERT_TRUE(untouched || miss) << "segment " << segment;
  }
}

}  // namespace
