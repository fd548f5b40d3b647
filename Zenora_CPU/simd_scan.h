#ifndef ZENORA_CPU_SIMD_SCAN_H
#define ZENORA_CPU_SIMD_SCAN_H

// The per-call scans of the CPU exports, in two interchangeable forms:
//   kScalar  the shared header's soup loops, triangle by triangle;
//   kSimd    the cheap filters of the same tests, and the planar
//            point-in-triangle test they end in, evaluated on a vector of
//            triangles at once (the machine's best width, chosen at run
//            time), then the shared header's exact per-triangle test on the
//            survivors, in index order.
// A triangle the vector filters reject is one that the scalar test rejects
// at the same filter: the lanes compute the same expressions with the same
// operations (no fused multiply-add) and the same comparisons, which are
// false with NaN exactly as in the scalar code. Both forms give the same
// answers bit for bit, first blocker, nearest-hit ties and the grid's
// remembered triangle included.
//
// Internal to Zenora_CPU (linked statically into it, its tests and its
// benchmark); nothing here is exported.

#include <zenora/geom_types.h>

#include <cstdint>
#include <vector>

namespace zenora::cpu {

enum class ScanPath { kScalar, kSimd };

// The path the exports take: kSimd, unless the environment variable
// ZENORA_CPU_SCALAR is 1 when the first export runs (read once per process).
ScanPath ExportScanPath();

// JudgeRayBlockedBySoup of <zenora/geom_ray_tests.h>.
bool ScanRayBlocked(ScanPath path, const geom::TriangleSoupView& soup, int count, geom::Vec3 p,
                    geom::Vec3 towardSun, double halfLength, int skipIndex, double fractionLimit);

// FindNearestHit of <zenora/geom_ray_tests.h>.
void ScanNearestHit(ScanPath path, const geom::TriangleSoupView& soup, int count, geom::Vec3 e1,
                    geom::Vec3 e2, double* fraction, int* triangleIndex);

// JudgePointInShadows of <zenora/geom_point_2d.h>, remembered triangle included.
bool ScanPointInShadows(ScanPath path, double px, double py, int count, const double* x1,
                        const double* y1, const double* x2, const double* y2, const double* x3,
                        const double* y3, int* rememberedTriangle);

// The vector filters alone, for tests: survives[i] = 1 when triangle i passes
// the filters of the SIMD path (it then goes to the exact test), 0 when they
// reject it. Filters the scan does not vectorise pass everything.
void SimdRayFilter(const geom::TriangleSoupView& soup, int count, geom::Vec3 p,
                   geom::Vec3 towardSun, double halfLength, unsigned char* survives);
void SimdHitFilter(const geom::TriangleSoupView& soup, int count, geom::Vec3 e1, geom::Vec3 e2,
                   unsigned char* survives);
void SimdShadowFilter(double px, double py, int count, const double* x1, const double* y1,
                      const double* x2, const double* y2, const double* x3, const double* y3,
                      unsigned char* survives);

// geom::JudgeOriginInTriangle2D evaluated in vector lanes, for tests:
// inside[i] = 1 or 0 for the triangles of whole vectors, 2 for the rest.
// The scans use these lanes as their last filter and claim they give the
// scalar answer itself.
void SimdPlanarTest(int count, const double* h1, const double* v1, const double* h2,
                    const double* v2, const double* h3, const double* v3,
                    unsigned char* inside);

// The vector targets compiled into the scan that this CPU supports (Highway
// target bits, best first after sorting by the caller), and the name of the
// one the dispatch currently picks.
std::vector<int64_t> SimdTargets();
const char* SimdTargetName();

}  // namespace zenora::cpu

#endif
