#ifndef ZENORA_GEOM_TYPES_H
#define ZENORA_GEOM_TYPES_H

// The values the geometric tests take: a point or direction, and a triangle
// soup as nine parallel coordinate arrays.

#include <zenora/host_device.h>

namespace zenora::geom {

struct Vec3 {
  double x, y, z;
};

// Nine parallel coordinate arrays of a triangle soup (caller-owned; device
// pointers in a kernel). Triangle i is entry i of all nine.
struct TriangleSoupView {
  const double* x1;
  const double* y1;
  const double* z1;
  const double* x2;
  const double* y2;
  const double* z2;
  const double* x3;
  const double* y3;
  const double* z3;
};

// The same nine arrays as outputs, e.g. a soup's shadows on a plane.
struct TriangleSoupOutput {
  double* x1;
  double* y1;
  double* z1;
  double* x2;
  double* y2;
  double* z2;
  double* x3;
  double* y3;
  double* z3;
};

ZENORA_HD inline void LoadTriangle(const TriangleSoupView& soup, int index, Vec3* v1, Vec3* v2,
                                   Vec3* v3) {
  *v1 = Vec3{soup.x1[index], soup.y1[index], soup.z1[index]};
  *v2 = Vec3{soup.x2[index], soup.y2[index], soup.z2[index]};
  *v3 = Vec3{soup.x3[index], soup.y3[index], soup.z3[index]};
}

}  // namespace zenora::geom

#endif
