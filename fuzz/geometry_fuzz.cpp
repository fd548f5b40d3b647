// The geometric tests with arbitrary doubles (NaN and infinities included):
// answers are 0 or 1, a hit is -1 with fraction 1 or an index in range with
// a fraction in [0, 1), and the planar inside test does not depend on which
// vertex comes first.

#include <zenora/Zenora_CPU.h>
#include <zenora/ray_triangle.h>

#include <vector>

#include "fuzz_input.h"

namespace {

using zenora::fuzz::Check;
using zenora::fuzz::NextDouble;

struct Soup {
  std::vector<double> column[9];
  int Count() const { return static_cast<int>(column[0].size()); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);

  double h[3], v[3];
  for (int i = 0; i < 3; ++i) h[i] = NextDouble(input), v[i] = NextDouble(input);
  const bool inside = zenora::geom::JudgeOriginInTriangle2D(h[0], v[0], h[1], v[1], h[2], v[2]);
  Check(inside == zenora::geom::JudgeOriginInTriangle2D(h[1], v[1], h[2], v[2], h[0], v[0]) &&
            inside == zenora::geom::JudgeOriginInTriangle2D(h[2], v[2], h[0], v[0], h[1], v[1]),
        "the inside test is the same whichever vertex comes first");

  const zenora::geom::Vec3 a{NextDouble(input), NextDouble(input), NextDouble(input)};
  const zenora::geom::Vec3 b{NextDouble(input), NextDouble(input), NextDouble(input)};
  double fraction = -2;
  const unsigned char crosses =
      zenora::geom::JudgeSegmentCrossTriangle(a, b, NextDouble(input), NextDouble(input), NextDouble(input),
                                              NextDouble(input), &fraction);
  Check(crosses <= 1, "the segment test answers 0 or 1");

  Soup soup;
  const int count = input.ConsumeIntegralInRange<int>(0, 6);
  for (int t = 0; t < count; ++t) {
    for (auto& column : soup.column) column.push_back(NextDouble(input));
  }
  const double* c[9];
  for (int k = 0; k < 9; ++k) c[k] = soup.column[k].data();
  const double p[3] = {NextDouble(input), NextDouble(input), NextDouble(input)};
  const double sun[3] = {NextDouble(input), NextDouble(input), NextDouble(input)};
  const double halfLength = NextDouble(input);

  unsigned char blocked = 7;
  RayMesh_Point3d(0, halfLength, count, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8], p[0], p[1],
                  p[2], sun[0], sun[1], sun[2], &blocked);
  Check(blocked <= 1, "a point is blocked or not");
  blocked = 7;
  const int skip = input.ConsumeIntegralInRange<int>(-1, 6);
  RayMesh_MeshFaceCenter(halfLength, skip, count, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8],
                         p[0], p[1], p[2], sun[0], sun[1], sun[2], &blocked);
  Check(blocked <= 1, "a face centre is blocked or not");

  double hitFraction = -2;
  int32_t hitTriangle = -2;
  RayMesh_HitMeshFaceID(0, count, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8], p[0], p[1], p[2],
                        sun[0], sun[1], sun[2], &hitFraction, &hitTriangle);
  if (hitTriangle == -1) {
    Check(hitFraction == 1.0, "a miss has fraction 1");
  } else {
    Check(hitTriangle >= 0 && hitTriangle < count, "a hit names a triangle of the soup");
    Check(hitFraction >= 0 && hitFraction < 1, "a hit lies on the segment");
  }
  return 0;
}
