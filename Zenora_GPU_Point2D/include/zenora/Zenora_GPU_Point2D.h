#ifndef ZENORA_ZENORA_GPU_POINT2D_H
#define ZENORA_ZENORA_GPU_POINT2D_H

/* GPU grid projection: for a window of time steps, casts every obstacle
 * triangle's shadow along the step's sun direction onto a horizontal grid
 * plane and marks the grid points lying strictly inside some shadow. Per step
 * the marks equal those of ProjectionTriangelToPlane followed by
 * JudgePointIsInTriangle of Zenora_CPU.
 *
 * Lifecycle: GPU_DeviceValid picks the device;
 * RayMesh_Point2D_SetParametrization uploads one scene (obstacle triangle
 * soup and grid points) and keeps it on the device; any number of
 * RayMesh_Point2D_ComputingMode calls then process windows of steps;
 * RayMesh_Point2D_FreeParametrization releases the scene. The minutes are a
 * running total over every step computed since the set-up, so computing a
 * step twice counts it twice. The library holds one scene at a time in
 * process-wide state: calls must not overlap (not thread-safe). Every call is
 * synchronous. Caller arrays are read or written only during the call that
 * receives them. Arguments are not validated; device runtime failures are not
 * reported: after a set-up that could not allocate or upload its buffers,
 * compute calls launch nothing and leave the caller's arrays untouched. */

#include <stdint.h>

#include <zenora/zenora_export.h>

ZENORA_EXTERN_C_BEGIN

/* The ordinal of the fastest suitable GPU (unified addressing, at least 512
 * threads and 48 KiB of shared memory per block), or -1 when there is none.
 * Does not make the device current. */
ZENORA_API int32_t GPU_DeviceValid(void);

/* Makes `device` current and uploads one scene. Every grid point's running
 * total starts at 0. A count of 0 or less uploads nothing of that kind (its
 * arrays are not read). Must be paired with one
 * RayMesh_Point2D_FreeParametrization before the next set-up. */
ZENORA_API void RayMesh_Point2D_SetParametrization(
    int32_t device,             /* device ordinal, from GPU_DeviceValid */
    int32_t triangleCount,      /* n: obstacle triangles */
    const double* vertex1X,     /* first vertex x, n entries */
    const double* vertex1Y,     /* first vertex y, n entries */
    const double* vertex1Z,     /* first vertex z, n entries */
    const double* vertex2X,     /* second vertex x, n entries */
    const double* vertex2Y,     /* second vertex y, n entries */
    const double* vertex2Z,     /* second vertex z, n entries */
    const double* vertex3X,     /* third vertex x, n entries */
    const double* vertex3Y,     /* third vertex y, n entries */
    const double* vertex3Z,     /* third vertex z, n entries */
    int32_t pointCount,         /* g: grid points */
    const double* pointX,       /* grid point x, g entries */
    const double* pointY);      /* grid point y, g entries */

/* Computes the steps start .. end-1 in ascending order. For step k every
 * triangle is projected along (towardSunX[k], towardSunY[k], towardSunZ[k])
 * onto z = planeZ (a vertex at planeZ exactly stays put), and each grid point
 * strictly inside some shadow loses stepMinutes[k] once from its running
 * total and gets mark -1 in row k; the others get 0. A point on a shadow's
 * edge or vertex is lit. Then the running totals of all g points are written
 * to minutesOut, also when end <= start (no step is computed then). Rows of
 * marks for steps outside the window are not touched. */
ZENORA_API void RayMesh_Point2D_ComputingMode(
    int32_t device,             /* device ordinal given to the set-up */
    double planeZ,              /* height of the grid plane, in scene length units */
    int32_t start,              /* first step of the window */
    int32_t end,                /* one past the last step of the window */
    const double* towardSunX,   /* sun direction x per step, at least end entries */
    const double* towardSunY,   /* sun direction y per step, at least end entries */
    const double* towardSunZ,   /* sun direction z per step (> 0), at least end entries */
    const int32_t* stepMinutes, /* minutes each step is worth, at least end entries */
    int32_t triangleCount,      /* n, as given to the set-up */
    int32_t pointCount,         /* g, as given to the set-up */
    int32_t* minutesOut,        /* out: running total of point p at [p] (0 or negative); g entries */
    int32_t* marksOut);         /* out: mark of point p at step k at [k * g + p], 0 lit, -1 shaded;
                                   at least end * g entries */

/* Makes `device` current and releases the scene uploaded by the set-up.
 * Afterwards only GPU_DeviceValid and a new set-up may be called. */
ZENORA_API void RayMesh_Point2D_FreeParametrization(
    int32_t device);            /* device ordinal given to the set-up */

ZENORA_EXTERN_C_END

#endif
