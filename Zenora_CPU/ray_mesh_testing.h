#ifndef ZENORA_CPU_RAY_MESH_TESTING_H
#define ZENORA_CPU_RAY_MESH_TESTING_H

// Test helpers: one call of each ray export over a test triangle soup, its
// outputs pre-filled with values the call must overwrite.

#include <zenora/Zenora_CPU.h>
#include <zenora/triangle_soup_testing.h>

#include <cstdint>

namespace zenora::testing {

inline unsigned char PointBlocked(const TriangleSoup& soup, Vec3 point, Vec3 towardSun,
                                  double halfLength) {
  unsigned char blocked = 7;  // any value but 0 and 1: the call must write it
  RayMesh_Point3d(0, halfLength, soup.Count(), soup.x1.data(), soup.y1.data(), soup.z1.data(),
                  soup.x2.data(), soup.y2.data(), soup.z2.data(), soup.x3.data(), soup.y3.data(),
                  soup.z3.data(), point.x, point.y, point.z, towardSun.x, towardSun.y,
                  towardSun.z, &blocked);
  return blocked;
}

inline unsigned char FaceCentreBlocked(const TriangleSoup& soup, int32_t skipIndex, Vec3 point,
                                       Vec3 towardSun, double halfLength) {
  unsigned char blocked = 7;
  RayMesh_MeshFaceCenter(halfLength, skipIndex, soup.Count(), soup.x1.data(), soup.y1.data(),
                         soup.z1.data(), soup.x2.data(), soup.y2.data(), soup.z2.data(),
                         soup.x3.data(), soup.y3.data(), soup.z3.data(), point.x, point.y,
                         point.z, towardSun.x, towardSun.y, towardSun.z, &blocked);
  return blocked;
}

struct Hit {
  double fraction;
  int32_t triangle;
};

inline Hit NearestHit(const TriangleSoup& soup, Vec3 firstEnd, Vec3 secondEnd) {
  Hit hit{-5.0, -5};
  RayMesh_HitMeshFaceID(0, soup.Count(), soup.x1.data(), soup.y1.data(), soup.z1.data(),
                        soup.x2.data(), soup.y2.data(), soup.z2.data(), soup.x3.data(),
                        soup.y3.data(), soup.z3.data(), firstEnd.x, firstEnd.y, firstEnd.z,
                        secondEnd.x, secondEnd.y, secondEnd.z, &hit.fraction, &hit.triangle);
  return hit;
}

}  // namespace zenora::testing

#endif
