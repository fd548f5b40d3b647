#ifndef ZENORA_ZENORA_GPU_GRID_AVM_H
#define ZENORA_ZENORA_GPU_GRID_AVM_H

/* GPU grid accumulation: turns per-step marks of grid points (the layout of
 * RayMesh_Point2D_ComputingMode's marks: step k's row holds one mark per grid
 * point, 0 lit, anything else shaded) into minutes of valid sunshine. For
 * each grid point the steps are walked in order; a run of consecutive lit
 * steps counts only when it lasts at least the minimum run. A run of L steps
 * ended by a shaded step counts L x minutes per step; a run reaching the last
 * step counts (L - 1) x minutes per step + the last-step minutes.
 *
 * Parameter block (int32_t entries, at least 7):
 *   [0] window start, [1] window end: placeholders, set by each compute call;
 *   [2] minimum run, in steps; [3] minutes per step; [4] minutes credited for
 *   the last step; [5] row length (grid points per step row); [6] number of steps.
 *
 * Lifecycle: the library has no device check of its own; take the ordinal
 * from GPU_DeviceValid of another GPU library.
 * RayMesh_GRID_AVM_SetParametrization uploads the parameters and marks;
 * any number of RayMesh_GRID_AVM calls then compute windows of grid points;
 * RayMesh_GRID_AVM_FreeParametrization releases them. The library holds one
 * data set at a time in process-wide state: calls must not overlap (not
 * thread-safe). Every call is synchronous. Caller arrays are read or written
 * only during the call that receives them. Arguments are not validated;
 * device runtime failures are not reported: after a set-up that could not
 * allocate or upload its buffers, compute calls launch nothing and leave
 * the caller's arrays untouched. */

#include <stdint.h>

#include <zenora/zenora_export.h>

ZENORA_EXTERN_C_BEGIN

/* Makes `device` current and uploads the parameter block and the marks.
 * Every grid point's result starts at 0, so a window whose launch could not
 * be configured reads 0 rather than undefined memory. Must be paired with one
 * RayMesh_GRID_AVM_FreeParametrization before the next set-up. */
ZENORA_API void RayMesh_GRID_AVM_SetParametrization(
    int32_t device,             /* device ordinal, e.g. from another library's GPU_DeviceValid */
    const int32_t* parameters,  /* parameter block above, parameterCount entries */
    int32_t parameterCount,     /* entries of parameters, at least 7 */
    const int32_t* marks,       /* mark of grid point i at step k at [k * row length + i] */
    int32_t markCount,          /* entries of marks, at least number of steps x row length */
    int32_t resultCount);       /* grid points with a result, at least the largest window end */

/* Computes the grid points start .. end-1 (a window inside [0, row length))
 * and writes each one's minutes of valid sunshine at its own index of
 * minutesOut. Replaces earlier results of those points, so repeating a window
 * gives the same outputs; entries outside the window are not touched. With 0
 * steps every point of the window gets 0. Does nothing when end <= start. */
ZENORA_API void RayMesh_GRID_AVM(
    int32_t device,             /* device ordinal given to the set-up */
    int32_t start,              /* first grid point of the window */
    int32_t end,                /* one past the last grid point of the window, at most resultCount */
    int32_t* minutesOut);       /* out: minutes of grid point i at [i]; at least end entries */

/* Makes `device` current and releases what the set-up uploaded. Afterwards
 * only a new set-up may be called. */
ZENORA_API void RayMesh_GRID_AVM_FreeParametrization(
    int32_t device);            /* device ordinal given to the set-up */

ZENORA_EXTERN_C_END

#endif
