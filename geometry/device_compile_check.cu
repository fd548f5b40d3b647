// Compiled with nvcc only (never linked or run): proves every geometric
// building block is valid device code, so GPU kernels can share it.
#include <zenora/ray_triangle.h>
#include <zenora/wrapping.h>

namespace geom = zenora::geom;

__global__ void UseEveryBuildingBlock(const geom::TriangleSoupView soup, int count,
                                      double* doubles, int* ints, unsigned char* bytes) {
  const geom::Vec3 p{doubles[0], doubles[1], doubles[2]};
  const geom::Vec3 towardSun{doubles[3], doubles[4], doubles[5]};
  const geom::Vec3 v1{doubles[6], doubles[7], doubles[8]};
  const geom::Vec3 v2{doubles[9], doubles[10], doubles[11]};
  const geom::Vec3 v3{doubles[12], doubles[13], doubles[14]};

  doubles[20] = geom::PolarAngle(doubles[0], doubles[1]);
  geom::TurnBack(doubles[0], doubles[1], doubles[2], &doubles[21], &doubles[22]);
  bytes[0] = geom::JudgeOriginInTriangle2D(doubles[0], doubles[1], doubles[2], doubles[3],
                                           doubles[4], doubles[5]);
  double x = doubles[6];
  double y = doubles[7];
  double z = doubles[8];
  doubles[23] = geom::RotateToTriangleFrame(doubles[0], doubles[1], &x, &y, &z);
  const geom::TriangleFrame frame = geom::MakeTriangleFrame(v1, v2, v3);
  const geom::Vec3 a = geom::ToTriangleFrame(frame, geom::RaySunSideEnd(p, towardSun, 10.0));
  const geom::Vec3 b = geom::ToTriangleFrame(frame, geom::RayFarEnd(p, towardSun, 10.0));
  bytes[1] = geom::JudgeSegmentCrossTriangle(a, b, frame.v2x, 0.0, frame.v3x, frame.v3y,
                                             &doubles[24]);
  bytes[2] = geom::SpansRange(x, y, z, doubles[0], doubles[1]);
  bytes[3] = geom::JudgeRayBlockedByTriangle(p, towardSun, 10.0, v1, v2, v3,
                                             geom::kPointFractionLimit);
  bytes[4] = geom::JudgeSegmentLineInTriangle(p, towardSun, v1, v2, v3);
  bytes[5] = geom::HitTriangle(p, towardSun, v1, v2, v3, &doubles[25]);
  bytes[6] = geom::JudgeRayBlockedBySoup(soup, count, p, towardSun, 10.0, ints[0],
                                         geom::kFaceCentreFractionLimit);
  geom::Vec3 loaded[3];
  geom::LoadTriangle(soup, 0, &loaded[0], &loaded[1], &loaded[2]);
  geom::UpdateNearestHit(p, towardSun, loaded[0], loaded[1], loaded[2], 0, &doubles[26],
                         &ints[1]);
  geom::FindNearestHit(soup, count, p, towardSun, &doubles[27], &ints[2]);
  const geom::Vec3 shadow = geom::ProjectVertexToPlane(v1, towardSun, doubles[0]);
  doubles[28] = shadow.x;
  bytes[7] = geom::JudgePointInShadowTriangle(x, y, doubles[0], doubles[1], doubles[2],
                                              doubles[3], doubles[4], doubles[5]);
  bytes[8] = geom::JudgePointInShadows(x, y, count, soup.x1, soup.y1, soup.x2, soup.y2, soup.x3,
                                       soup.y3, &ints[3]);
  geom::Vec3 crossings[2];
  geom::Vec3 aboveEnds[2];
  ints[4] = geom::ClipTriangleAtPlane(v1, v2, v3, doubles[0], crossings, aboveEnds);
  geom::Vec3 first[3];
  geom::Vec3 second[3];
  ints[5] = geom::ConstructClippedTriangles(v1, v2, v3, doubles[0], first, second);
  doubles[29] = crossings[0].x + aboveEnds[0].x + first[0].x + second[0].x;
  geom::ProjectTriangleToPlane(soup, 0, towardSun, doubles[0],
                               geom::TriangleSoupOutput{doubles + 30, doubles + 31, doubles + 32,
                                                        doubles + 33, doubles + 34, doubles + 35,
                                                        doubles + 36, doubles + 37, doubles + 38});
  ints[6] = geom::FindShadowContaining(x, y, count, soup.x1, soup.y1, soup.x2, soup.y2, soup.x3,
                                       soup.y3);
  ints[7] = zenora::WrappingSubtract(zenora::WrappingAdd(ints[0], ints[1]),
                                     zenora::WrappingMultiply(ints[2], ints[3]));
}
