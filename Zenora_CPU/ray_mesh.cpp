// The C exports of the CPU ray caster: thin loops over the shared geometric
// building blocks, so the GPU kernels, which call the same blocks, agree.
// The scans over a whole soup go through simd_scan.h, which filters many
// triangles at once and leaves every decision to the same blocks.
#include <zenora/Zenora_CPU.h>

#include "simd_scan.h"

#include <zenora/ray_triangle.h>
#include <zenora/wrapping.h>

#include <cstdint>

namespace geom = zenora::geom;

namespace {

geom::TriangleSoupView MakeSoup(const double* x1, const double* y1, const double* z1,
                                const double* x2, const double* y2, const double* z2,
                                const double* x3, const double* y3, const double* z3) {
  return geom::TriangleSoupView{x1, y1, z1, x2, y2, z2, x3, y3, z3};
}

// Points may run to 2^31 - 1; a slot index of 2i needs 64 bits.
int64_t FirstSlot(int32_t triangle) { return 2 * static_cast<int64_t>(triangle); }

}  // namespace

extern "C" {

ZENORA_API void RayMesh_Point3d(int32_t /*unused*/, double halfLength, int32_t triangleCount,
                                const double* vertex1X, const double* vertex1Y,
                                const double* vertex1Z, const double* vertex2X,
                                const double* vertex2Y, const double* vertex2Z,
                                const double* vertex3X, const double* vertex3Y,
                                const double* vertex3Z, double pointX, double pointY,
                                double pointZ, double towardSunX, double towardSunY,
                                double towardSunZ, unsigned char* blocked) {
  const geom::TriangleSoupView soup = MakeSoup(vertex1X, vertex1Y, vertex1Z, vertex2X, vertex2Y,
                                               vertex2Z, vertex3X, vertex3Y, vertex3Z);
  const bool isBlocked = zenora::cpu::ScanRayBlocked(
      zenora::cpu::ExportScanPath(), soup, triangleCount, geom::Vec3{pointX, pointY, pointZ},
      geom::Vec3{towardSunX, towardSunY, towardSunZ}, halfLength, -1, geom::kPointFractionLimit);
  *blocked = isBlocked ? 1 : 0;
}

ZENORA_API void RayMesh_MeshFaceCenter(double halfLength, int32_t skipIndex,
                                       int32_t triangleCount, const double* vertex1X,
                                       const double* vertex1Y, const double* vertex1Z,
                                       const double* vertex2X, const double* vertex2Y,
                                       const double* vertex2Z, const double* vertex3X,
                                       const double* vertex3Y, const double* vertex3Z,
                                       double pointX, double pointY, double pointZ,
                                       double towardSunX, double towardSunY, double towardSunZ,
                                       unsigned char* blocked) {
  const geom::TriangleSoupView soup = MakeSoup(vertex1X, vertex1Y, vertex1Z, vertex2X, vertex2Y,
                                               vertex2Z, vertex3X, vertex3Y, vertex3Z);
  const bool isBlocked = zenora::cpu::ScanRayBlocked(
      zenora::cpu::ExportScanPath(), soup, triangleCount, geom::Vec3{pointX, pointY, pointZ},
      geom::Vec3{towardSunX, towardSunY, towardSunZ}, halfLength, skipIndex,
      geom::kFaceCentreFractionLimit);
  *blocked = isBlocked ? 1 : 0;
}

ZENORA_API void RayMesh_HitMeshFaceID(int32_t /*unused*/, int32_t triangleCount,
                                      const double* vertex1X, const double* vertex1Y,
                                      const double* vertex1Z, const double* vertex2X,
                                      const double* vertex2Y, const double* vertex2Z,
                                      const double* vertex3X, const double* vertex3Y,
                                      const double* vertex3Z, double firstEndX,
                                      double firstEndY, double firstEndZ, double secondEndX,
                                      double secondEndY, double secondEndZ, double* hitFraction,
                                      int32_t* hitTriangle) {
  const geom::TriangleSoupView soup = MakeSoup(vertex1X, vertex1Y, vertex1Z, vertex2X, vertex2Y,
                                               vertex2Z, vertex3X, vertex3Y, vertex3Z);
  double fraction = 1.0;
  int triangle = -1;
  zenora::cpu::ScanNearestHit(zenora::cpu::ExportScanPath(), soup, triangleCount,
                              geom::Vec3{firstEndX, firstEndY, firstEndZ},
                              geom::Vec3{secondEndX, secondEndY, secondEndZ}, &fraction,
                              &triangle);
  *hitFraction = fraction;
  *hitTriangle = triangle;
}

ZENORA_API int32_t ConstructTriangle(int32_t start, int32_t end, double planeZ,
                                     const double* vertex1X, const double* vertex1Y,
                                     const double* vertex1Z, const double* vertex2X,
                                     const double* vertex2Y, const double* vertex2Z,
                                     const double* vertex3X, const double* vertex3Y,
                                     const double* vertex3Z, double* clipped1X,
                                     double* clipped1Y, double* clipped1Z, double* clipped2X,
                                     double* clipped2Y, double* clipped2Z, double* clipped3X,
                                     double* clipped3Y, double* clipped3Z, int32_t* slotFlags) {
  double* const outX[3] = {clipped1X, clipped2X, clipped3X};
  double* const outY[3] = {clipped1Y, clipped2Y, clipped3Y};
  double* const outZ[3] = {clipped1Z, clipped2Z, clipped3Z};
  const auto writeSlot = [&](int64_t slot, const geom::Vec3* vertices) {
    for (int corner = 0; corner < 3; ++corner) {
      outX[corner][slot] = vertices[corner].x;
      outY[corner][slot] = vertices[corner].y;
      outZ[corner][slot] = vertices[corner].z;
    }
    slotFlags[slot] = 0;
  };
  for (int32_t triangle = start; triangle < end; ++triangle) {
    const int64_t slot = FirstSlot(triangle);
    slotFlags[slot] = -1;
    slotFlags[slot + 1] = -1;
    geom::Vec3 first[3];
    geom::Vec3 second[3];
    const int pieces = geom::ConstructClippedTriangles(
        geom::Vec3{vertex1X[triangle], vertex1Y[triangle], vertex1Z[triangle]},
        geom::Vec3{vertex2X[triangle], vertex2Y[triangle], vertex2Z[triangle]},
        geom::Vec3{vertex3X[triangle], vertex3Y[triangle], vertex3Z[triangle]}, planeZ, first,
        second);
    if (pieces >= 1) {
      writeSlot(slot, first);
    }
    if (pieces == 2) {
      writeSlot(slot + 1, second);
    }
  }
  return 1;
}

ZENORA_API void ProjectionTriangelToPlane(
    int32_t start, int32_t end, double planeZ, int32_t /*unused*/, const double* vertex1X,
    const double* vertex1Y, const double* vertex1Z, const double* vertex2X,
    const double* vertex2Y, const double* vertex2Z, const double* vertex3X,
    const double* vertex3Y, const double* vertex3Z, double towardSunX, double towardSunY,
    double towardSunZ, double* projected1X, double* projected1Y, double* projected1Z,
    double* projected2X, double* projected2Y, double* projected2Z, double* projected3X,
    double* projected3Y, double* projected3Z) {
  const geom::TriangleSoupView soup = MakeSoup(vertex1X, vertex1Y, vertex1Z, vertex2X, vertex2Y,
                                               vertex2Z, vertex3X, vertex3Y, vertex3Z);
  const geom::TriangleSoupOutput shadows = {projected1X, projected1Y, projected1Z,
                                            projected2X, projected2Y, projected2Z,
                                            projected3X, projected3Y, projected3Z};
  const geom::Vec3 towardSun{towardSunX, towardSunY, towardSunZ};
  for (int32_t triangle = start; triangle < end; ++triangle) {
    geom::ProjectTriangleToPlane(soup, triangle, towardSun, planeZ, shadows);
  }
}

ZENORA_API void JudgePointIsInTriangle(
    int32_t start, int32_t end, const double* pointX, const double* pointY,
    const double* /*pointZ*/, int32_t triangleCount, const double* vertex1X,
    const double* vertex1Y, const double* /*vertex1Z*/, const double* vertex2X,
    const double* vertex2Y, const double* /*vertex2Z*/, const double* vertex3X,
    const double* vertex3Y, const double* /*vertex3Z*/, int32_t stepMinutes,
    int32_t* minuteTotals, int32_t* shadowFlags) {
  const zenora::cpu::ScanPath path = zenora::cpu::ExportScanPath();
  int rememberedTriangle = 0;
  for (int32_t point = start; point < end; ++point) {
    if (zenora::cpu::ScanPointInShadows(path, pointX[point], pointY[point], triangleCount,
                                        vertex1X, vertex1Y, vertex2X, vertex2Y, vertex3X,
                                        vertex3Y, &rememberedTriangle)) {
      minuteTotals[point] = zenora::WrappingSubtract(minuteTotals[point], stepMinutes);
      shadowFlags[point] = -1;
    }
  }
}

ZENORA_API void JudgePointIsInTriangle2D_MODE(int32_t start, int32_t end, const double* pointX,
                                              const double* pointY, int32_t triangleCount,
                                              const double* vertex1X, const double* vertex1Y,
                                              const double* vertex2X, const double* vertex2Y,
                                              const double* vertex3X, const double* vertex3Y,
                                              int32_t* shadowFlags) {
  const zenora::cpu::ScanPath path = zenora::cpu::ExportScanPath();
  int rememberedTriangle = 0;
  for (int32_t point = start; point < end; ++point) {
    if (zenora::cpu::ScanPointInShadows(path, pointX[point], pointY[point], triangleCount,
                                        vertex1X, vertex1Y, vertex2X, vertex2Y, vertex3X,
                                        vertex3Y, &rememberedTriangle)) {
      shadowFlags[point] = -1;
    }
  }
}

}  // extern "C"
