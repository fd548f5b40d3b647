/* Compiled as C: the public header must stand alone as C11. */
#include <zenora/Zenora_GPU_Point2D.h>

typedef void (*GridProjectionCompute)(int32_t, double, int32_t, int32_t, const double*,
                                      const double*, const double*, const int32_t*, int32_t,
                                      int32_t, int32_t*, int32_t*);

GridProjectionCompute ZenoraGpuPoint2DHeaderIsC(void);
GridProjectionCompute ZenoraGpuPoint2DHeaderIsC(void) { return &RayMesh_Point2D_ComputingMode; }
