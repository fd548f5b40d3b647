#ifndef ZENORA_ZENORA_CPU_H
#define ZENORA_ZENORA_CPU_H

/* CPU ray caster: sunlight tests for sample points and face centres, the
 * nearest-hit search along a segment, and grid-mode clipping, shadow
 * projection and shadow marking.
 *
 * Common rules: coordinates are doubles, x and y horizontal, z up. A
 * triangle soup is nine parallel caller-owned arrays (first vertex x, y, z;
 * second vertex x, y, z; third vertex x, y, z); triangle i is entry i of all
 * nine and its identifier is i. Arrays are only read during the call and
 * never retained. Arguments are not validated: pointers must be valid for
 * the ranges used. Every function keeps no state, allocates nothing, and may
 * run concurrently with other calls on disjoint outputs. */

#include <stdint.h>

#include <zenora/zenora_export.h>

ZENORA_EXTERN_C_BEGIN

/* Whether any obstacle triangle blocks the sun for one sample point.
 * Triangles are tested in index order and the first blocking one ends the
 * search. Crossings within 0.002 * halfLength of the point on its sun side
 * do not block (fraction limit 0.499); a triangle wholly at or above the
 * point blocks however near. Writes *blocked exactly once (0 when
 * triangleCount <= 0). */
ZENORA_API void RayMesh_Point3d(
    int32_t unused,             /* not read */
    double halfLength,          /* L: ray half-length, larger than the scene (length units) */
    int32_t triangleCount,      /* n: triangles in the soup */
    const double* vertex1X,     /* first vertex x, n entries */
    const double* vertex1Y,     /* first vertex y, n entries */
    const double* vertex1Z,     /* first vertex z, n entries */
    const double* vertex2X,     /* second vertex x, n entries */
    const double* vertex2Y,     /* second vertex y, n entries */
    const double* vertex2Z,     /* second vertex z, n entries */
    const double* vertex3X,     /* third vertex x, n entries */
    const double* vertex3Y,     /* third vertex y, n entries */
    const double* vertex3Z,     /* third vertex z, n entries */
    double pointX,              /* sample point x */
    double pointY,              /* sample point y */
    double pointZ,              /* sample point z */
    double towardSunX,          /* unit sun direction (towards the sun) x */
    double towardSunY,          /* unit sun direction y */
    double towardSunZ,          /* unit sun direction z, must be > 0 */
    unsigned char* blocked);    /* out, one byte: 1 blocked, 0 sunlit */

/* Whether any other obstacle triangle blocks the sun for the centre of face
 * skipIndex. Like RayMesh_Point3d, but triangle skipIndex is never tested
 * (an index outside 0 .. n-1 skips nothing) and any crossing strictly on the
 * sun side of the centre blocks (fraction limit 0.5). Writes *blocked
 * exactly once (0 when triangleCount <= 0). */
ZENORA_API void RayMesh_MeshFaceCenter(
    double halfLength,          /* L: ray half-length, larger than the scene (length units) */
    int32_t skipIndex,          /* index of the face whose centre is tested */
    int32_t triangleCount,      /* n: triangles in the soup */
    const double* vertex1X,     /* first vertex x, n entries */
    const double* vertex1Y,     /* first vertex y, n entries */
    const double* vertex1Z,     /* first vertex z, n entries */
    const double* vertex2X,     /* second vertex x, n entries */
    const double* vertex2Y,     /* second vertex y, n entries */
    const double* vertex2Z,     /* second vertex z, n entries */
    const double* vertex3X,     /* third vertex x, n entries */
    const double* vertex3Y,     /* third vertex y, n entries */
    const double* vertex3Z,     /* third vertex z, n entries */
    double pointX,              /* face centre x */
    double pointY,              /* face centre y */
    double pointZ,              /* face centre z */
    double towardSunX,          /* unit sun direction (towards the sun) x */
    double towardSunY,          /* unit sun direction y */
    double towardSunZ,          /* unit sun direction z, must be > 0 */
    unsigned char* blocked);    /* out, one byte: 1 blocked, 0 sunlit */

/* The triangle that the segment from firstEnd to secondEnd meets nearest to
 * firstEnd, and where. Every triangle is tested; on equal fractions the
 * lower index wins; a crossing exactly at secondEnd is not reported. Writes
 * both outputs exactly once: (1.0, -1) when nothing is met, when
 * triangleCount <= 0, or for a zero-length segment. */
ZENORA_API void RayMesh_HitMeshFaceID(
    int32_t unused,             /* not read */
    int32_t triangleCount,      /* n: triangles in the soup */
    const double* vertex1X,     /* first vertex x, n entries */
    const double* vertex1Y,     /* first vertex y, n entries */
    const double* vertex1Z,     /* first vertex z, n entries */
    const double* vertex2X,     /* second vertex x, n entries */
    const double* vertex2Y,     /* second vertex y, n entries */
    const double* vertex2Z,     /* second vertex z, n entries */
    const double* vertex3X,     /* third vertex x, n entries */
    const double* vertex3Y,     /* third vertex y, n entries */
    const double* vertex3Z,     /* third vertex z, n entries */
    double firstEndX,           /* segment start (sun side) x */
    double firstEndY,           /* segment start y */
    double firstEndZ,           /* segment start z */
    double secondEndX,          /* segment end x */
    double secondEndY,          /* segment end y */
    double secondEndZ,          /* segment end z */
    double* hitFraction,        /* out: crossing fraction from firstEnd (0 .. 1), 1.0 on a miss */
    int32_t* hitTriangle);      /* out: index of the nearest triangle, -1 on a miss */

/* Clips input triangles start .. end-1 at the plane z = planeZ, keeping the
 * part at or above it. Triangle i owns output slots 2i and 2i+1; their flags
 * are set to -1, then to 0 for each slot written. A triangle wholly at or
 * above the plane (one lying in it included) is copied into slot 2i; one
 * with a single vertex above yields one triangle in slot 2i, one with two
 * vertices above yields two; one with nothing strictly above yields none.
 * Slots left at -1 are not written. Nothing happens when start >= end.
 * Returns 1. */
ZENORA_API int32_t ConstructTriangle(
    int32_t start,              /* first input triangle */
    int32_t end,                /* one past the last input triangle */
    double planeZ,              /* height of the grid plane */
    const double* vertex1X,     /* input first vertex x, end entries */
    const double* vertex1Y,     /* input first vertex y */
    const double* vertex1Z,     /* input first vertex z */
    const double* vertex2X,     /* input second vertex x */
    const double* vertex2Y,     /* input second vertex y */
    const double* vertex2Z,     /* input second vertex z */
    const double* vertex3X,     /* input third vertex x */
    const double* vertex3Y,     /* input third vertex y */
    const double* vertex3Z,     /* input third vertex z */
    double* clipped1X,          /* out: clipped first vertex x, 2*end entries */
    double* clipped1Y,          /* out: clipped first vertex y, 2*end entries */
    double* clipped1Z,          /* out: clipped first vertex z, 2*end entries */
    double* clipped2X,          /* out: clipped second vertex x, 2*end entries */
    double* clipped2Y,          /* out: clipped second vertex y, 2*end entries */
    double* clipped2Z,          /* out: clipped second vertex z, 2*end entries */
    double* clipped3X,          /* out: clipped third vertex x, 2*end entries */
    double* clipped3Y,          /* out: clipped third vertex y, 2*end entries */
    double* clipped3Z,          /* out: clipped third vertex z, 2*end entries */
    int32_t* slotFlags);        /* out: 0 filled slot, -1 empty slot, 2*end entries */

/* Casts triangles start .. end-1 along the sun direction onto the plane
 * z = planeZ: each vertex moves parallel to the direction until it reaches
 * the plane. A vertex already at planeZ is copied bit for bit. Flags are not
 * read: empty slots are projected like any other. Nothing happens when
 * start >= end. */
ZENORA_API void ProjectionTriangelToPlane(
    int32_t start,              /* first triangle */
    int32_t end,                /* one past the last triangle */
    double planeZ,              /* height of the plane */
    int32_t unused,             /* not read */
    const double* vertex1X,     /* first vertex x, end entries */
    const double* vertex1Y,     /* first vertex y */
    const double* vertex1Z,     /* first vertex z */
    const double* vertex2X,     /* second vertex x */
    const double* vertex2Y,     /* second vertex y */
    const double* vertex2Z,     /* second vertex z */
    const double* vertex3X,     /* third vertex x */
    const double* vertex3Y,     /* third vertex y */
    const double* vertex3Z,     /* third vertex z */
    double towardSunX,          /* sun direction x */
    double towardSunY,          /* sun direction y */
    double towardSunZ,          /* sun direction z, non-zero */
    double* projected1X,        /* out: projected first vertex x, end entries */
    double* projected1Y,        /* out: projected first vertex y */
    double* projected1Z,        /* out: projected first vertex z */
    double* projected2X,        /* out: projected second vertex x */
    double* projected2Y,        /* out: projected second vertex y */
    double* projected2Z,        /* out: projected second vertex z */
    double* projected3X,        /* out: projected third vertex x */
    double* projected3Y,        /* out: projected third vertex y */
    double* projected3Z);       /* out: projected third vertex z */

/* Marks the grid points start .. end-1 that lie strictly inside some shadow
 * triangle (x and y only): such a point's total loses stepMinutes once
 * (32-bit wrap-around arithmetic) and its flag becomes -1. Points on a
 * shadow's edge or vertex are lit. Other points' totals and flags are not
 * written. Nothing happens when start >= end or triangleCount <= 0. */
ZENORA_API void JudgePointIsInTriangle(
    int32_t start,              /* first grid point of the window */
    int32_t end,                /* one past the last grid point */
    const double* pointX,       /* grid point x, indexed by point */
    const double* pointY,       /* grid point y, indexed by point */
    const double* pointZ,       /* grid point z, not read */
    int32_t triangleCount,      /* n: shadow triangles */
    const double* vertex1X,     /* first vertex x, n entries */
    const double* vertex1Y,     /* first vertex y, n entries */
    const double* vertex1Z,     /* first vertex z, not read */
    const double* vertex2X,     /* second vertex x, n entries */
    const double* vertex2Y,     /* second vertex y, n entries */
    const double* vertex2Z,     /* second vertex z, not read */
    const double* vertex3X,     /* third vertex x, n entries */
    const double* vertex3Y,     /* third vertex y, n entries */
    const double* vertex3Z,     /* third vertex z, not read */
    int32_t stepMinutes,        /* minutes of the time step */
    int32_t* minuteTotals,      /* in/out: running totals, indexed by point */
    int32_t* shadowFlags);      /* out: -1 for a shaded point, indexed by point */

/* Like JudgePointIsInTriangle without totals: sets the flag of each point
 * start .. end-1 inside some shadow triangle to -1, leaves the others. */
ZENORA_API void JudgePointIsInTriangle2D_MODE(
    int32_t start,              /* first grid point of the window */
    int32_t end,                /* one past the last grid point */
    const double* pointX,       /* grid point x, indexed by point */
    const double* pointY,       /* grid point y, indexed by point */
    int32_t triangleCount,      /* n: shadow triangles */
    const double* vertex1X,     /* first vertex x, n entries */
    const double* vertex1Y,     /* first vertex y, n entries */
    const double* vertex2X,     /* second vertex x, n entries */
    const double* vertex2Y,     /* second vertex y, n entries */
    const double* vertex3X,     /* third vertex x, n entries */
    const double* vertex3Y,     /* third vertex y, n entries */
    int32_t* shadowFlags);      /* out: -1 for a shaded point, indexed by point */

ZENORA_EXTERN_C_END

#endif
