// The culled kernel against the full scan, on scenes built to catch a
// culling that skips what the exact test would accept.
#include <zenora/Zenora_GPU_RMP.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include <zenora/culling_scenes.h>
#include <zenora/gpu_test_support.h>

namespace {

using zenora::testing::CullingScene;
using zenora::testing::DataOrNull;

struct Results {
  std::vector<int32_t> minutes;
  std::vector<int32_t> marks;
};

Results RunBackEnd(const CullingScene& scene, bool fullScan) {
  std::optional<zenora::testing::ScopedFullScan> full;
  if (fullScan) {
    full.emplace();
  }
  const auto& soup = scene.soup;
  const auto& points = scene.points;
  const auto& sun = scene.sun;
  RayMesh_Point3d_SetParametrization(
      0, points.Count(), scene.halfLength, soup.Count(), DataOrNull(soup.x1), DataOrNull(soup.y1),
      DataOrNull(soup.z1), DataOrNull(soup.x2), DataOrNull(soup.y2), DataOrNull(soup.z2),
      DataOrNull(soup.x3), DataOrNull(soup.y3), DataOrNull(soup.z3), DataOrNull(points.x),
      DataOrNull(points.y), DataOrNull(points.z), DataOrNull(sun.x), DataOrNull(sun.y),
      DataOrNull(sun.z), DataOrNull(sun.minutes), sun.Count());
  Results results{std::vector<int32_t>(points.Count(), 7),
                  std::vector<int32_t>(static_cast<size_t>(points.Count()) * sun.Count(), 7)};
  RayMesh_Point3d_ComputingMode(0, 0, points.Count(), results.minutes.data(),
                                results.marks.data());
  RayMesh_Point3d_FreeParametrization(0);
  return results;
}

TEST(PointSunshineCulling, EqualsFullScan) {
  for (const CullingScene& scene : zenora::testing::CullingScenes()) {
    SCOPED_TRACE(scene.name);
    const Results full = RunBackEnd(scene, true);
    const Results culled = RunBackEnd(scene, false);
    EXPECT_EQ(culled.minutes, full.minutes);
    EXPECT_EQ(culled.marks, full.marks);
    // Both outcomes, or the comparison proves little.
    int lit = 0;
    for (const int32_t mark : full.marks) lit += mark == 0;
    EXPECT_GT(lit, 0);
    EXPECT_LT(lit, static_cast<int>(full.marks.size()));
  }
}

}  // namespace
