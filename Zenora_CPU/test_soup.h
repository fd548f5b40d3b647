#ifndef ZENORA_CPU_TEST_SOUP_H
#define ZENORA_CPU_TEST_SOUP_H

// Test helper: a triangle soup as the nine parallel arrays the exports take.

#include <zenora/Zenora_CPU.h>
#include <zenora/ray_triangle.h>

#include <cstdint>
#include <vector>

namespace zenora::test {

using geom::Vec3;

struct Triangle {
  Vec3 v1, v2, v3;
};

class Soup {
 public:
  Soup() = default;
  Soup(std::initializer_list<Triangle> triangles) {
    for (const Triangle& triangle : triangles) {
      Add(triangle);
    }
  }

  void Add(const Triangle& triangle) {
    x1.push_back(triangle.v1.x);
    y1.push_back(triangle.v1.y);
    z1.push_back(triangle.v1.z);
    x2.push_back(triangle.v2.x);
    y2.push_back(triangle.v2.y);
    z2.push_back(triangle.v2.z);
    x3.push_back(triangle.v3.x);
    y3.push_back(triangle.v3.y);
    z3.push_back(triangle.v3.z);
  }

  int32_t Count() const { return static_cast<int32_t>(x1.size()); }

  geom::TriangleSoupView View() const {
    return {x1.data(), y1.data(), z1.data(), x2.data(), y2.data(),
            z2.data(), x3.data(), y3.data(), z3.data()};
  }

  std::vector<double> x1, y1, z1, x2, y2, z2, x3, y3, z3;
};

inline unsigned char PointBlocked(const Soup& soup, Vec3 point, Vec3 towardSun,
                                  double halfLength) {
  unsigned char blocked = 7;  // any value but 0 and 1: the call must write it
  RayMesh_Point3d(0, halfLength, soup.Count(), soup.x1.data(), soup.y1.data(), soup.z1.data(),
                  soup.x2.data(), soup.y2.data(), soup.z2.data(), soup.x3.data(), soup.y3.data(),
                  soup.z3.data(), point.x, point.y, point.z, towardSun.x, towardSun.y,
                  towardSun.z, &blocked);
  return blocked;
}

inline unsigned char FaceCentreBlocked(const Soup& soup, int32_t skipIndex, Vec3 point,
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

inline Hit NearestHit(const Soup& soup, Vec3 firstEnd, Vec3 secondEnd) {
  Hit hit{-5.0, -5};
  RayMesh_HitMeshFaceID(0, soup.Count(), soup.x1.data(), soup.y1.data(), soup.z1.data(),
                        soup.x2.data(), soup.y2.data(), soup.z2.data(), soup.x3.data(),
                        soup.y3.data(), soup.z3.data(), firstEnd.x, firstEnd.y, firstEnd.z,
                        secondEnd.x, secondEnd.y, secondEnd.z, &hit.fraction, &hit.triangle);
  return hit;
}

}  // namespace zenora::test

#endif
