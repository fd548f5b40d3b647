#ifndef ZENORA_GEOM_PLANE_H
#define ZENORA_GEOM_PLANE_H

// A triangle against a horizontal plane: its shadow cast onto the plane along
// the sun direction, and its part at or above the plane.
// The order of operations is part of the result: see <zenora/ray_triangle.h>.

#include <cmath>

#include <zenora/geom_types.h>
#include <zenora/host_device.h>

namespace zenora::geom {

// Moves a vertex along the sun direction onto the plane z = planeZ. A vertex
// already on the plane is copied bit for bit (no division by a tiny D.z);
// otherwise z is computed, equal to planeZ only up to rounding.
ZENORA_HD inline Vec3 ProjectVertexToPlane(Vec3 vertex, Vec3 towardSun, double planeZ) {
  if (vertex.z == planeZ) {
    return vertex;
  }
  const double along = (vertex.z - planeZ) / towardSun.z;
  return Vec3{vertex.x - along * towardSun.x, vertex.y - along * towardSun.y,
              vertex.z - along * towardSun.z};
}

// Casts triangle `index` of the soup along the sun direction onto the plane
// z = planeZ, corner by corner (V1, V2, V3): each corner is read, projected
// and written before the next is read, so a shadow array may be the vertex
// array of the same corner.
ZENORA_HD inline void ProjectTriangleToPlane(const TriangleSoupView& soup, int index,
                                             Vec3 towardSun, double planeZ,
                                             const TriangleSoupOutput& shadows) {
  const double* const inX[3] = {soup.x1, soup.x2, soup.x3};
  const double* const inY[3] = {soup.y1, soup.y2, soup.y3};
  const double* const inZ[3] = {soup.z1, soup.z2, soup.z3};
  double* const outX[3] = {shadows.x1, shadows.x2, shadows.x3};
  double* const outY[3] = {shadows.y1, shadows.y2, shadows.y3};
  double* const outZ[3] = {shadows.z1, shadows.z2, shadows.z3};
  for (int corner = 0; corner < 3; ++corner) {
    const Vec3 shadow = ProjectVertexToPlane(
        Vec3{inX[corner][index], inY[corner][index], inZ[corner][index]}, towardSun, planeZ);
    outX[corner][index] = shadow.x;
    outY[corner][index] = shadow.y;
    outZ[corner][index] = shadow.z;
  }
}

// Crossings of a triangle's edges with the plane z = planeZ, in edge order
// (V1V2, V2V3, V3V1): crossings[k] lies on the plane (z set to planeZ exactly)
// and aboveEnds[k] is the end of that edge strictly above the plane. Returns
// the number of records, at most 2. An edge whose ends are both above or
// both below is passed over. When one vertex lies on the plane and the
// other two on opposite sides, three edges qualify; the one joining the
// on-plane vertex to the vertex below has no end above and is dropped, so
// the two records kept are the on-plane vertex itself and the crossing of
// the opposite edge, both paired with the vertex above.
ZENORA_HD inline int ClipTriangleAtPlane(Vec3 v1, Vec3 v2, Vec3 v3, double planeZ,
                                         Vec3* crossings, Vec3* aboveEnds) {
  const Vec3 ends[4] = {v1, v2, v3, v1};
  int recordCount = 0;
  for (int edge = 0; edge < 3 && recordCount < 2; ++edge) {
    const Vec3 a = ends[edge];
    const Vec3 b = ends[edge + 1];
    if ((a.z > planeZ && b.z > planeZ) || (a.z < planeZ && b.z < planeZ)) {
      continue;
    }
    const Vec3 above = (a.z > planeZ) ? a : b;
    if (!(above.z > planeZ)) {
      continue;
    }
    Vec3 crossing;
    if (b.z == planeZ) {
      // An end on the plane is its own crossing; t == 1 would round it.
      crossing = Vec3{b.x, b.y, planeZ};
    } else {
      const double t = fabs(a.z - planeZ) / fabs(a.z - b.z);
      crossing.x = (b.x > a.x) ? a.x + fabs(a.x - b.x) * t : a.x - fabs(a.x - b.x) * t;
      crossing.y = (b.y > a.y) ? a.y + fabs(a.y - b.y) * t : a.y - fabs(a.y - b.y) * t;
      crossing.z = planeZ;
    }
    crossings[recordCount] = crossing;
    aboveEnds[recordCount] = above;
    ++recordCount;
  }
  return recordCount;
}

// The part of one triangle at or above z = planeZ as up to two triangles
// (three vertices each in first[] and second[]). Returns how many were
// written: 0 (nothing strictly above), 1 or 2. A triangle wholly at or
// above the plane, one lying in it included, is copied unchanged.
ZENORA_HD inline int ConstructClippedTriangles(Vec3 v1, Vec3 v2, Vec3 v3, double planeZ,
                                               Vec3* first, Vec3* second) {
  if (v1.z >= planeZ && v2.z >= planeZ && v3.z >= planeZ) {
    first[0] = v1;
    first[1] = v2;
    first[2] = v3;
    return 1;
  }
  const bool someAbove = v1.z > planeZ || v2.z > planeZ || v3.z > planeZ;
  const bool someBelow = v1.z < planeZ || v2.z < planeZ || v3.z < planeZ;
  if (!someAbove || !someBelow) {
    return 0;
  }
  Vec3 crossings[2];
  Vec3 aboveEnds[2];
  if (ClipTriangleAtPlane(v1, v2, v3, planeZ, crossings, aboveEnds) != 2) {
    return 0;  // unreachable for finite input: a vertex above and one below give two records
  }
  first[0] = crossings[0];
  first[1] = aboveEnds[0];
  first[2] = crossings[1];
  const bool oneAbove = aboveEnds[0].x == aboveEnds[1].x && aboveEnds[0].y == aboveEnds[1].y &&
                        aboveEnds[0].z == aboveEnds[1].z;
  if (oneAbove) {
    return 1;
  }
  second[0] = crossings[1];
  second[1] = aboveEnds[1];
  second[2] = aboveEnds[0];
  return 2;
}

}  // namespace zenora::geom

#endif
