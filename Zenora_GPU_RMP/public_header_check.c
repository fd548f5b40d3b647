/* Compiled as C: the public header must stand alone as C11. */
#include <zenora/Zenora_GPU_RMP.h>

typedef void (*PointSunshineCompute)(int32_t, int32_t, int32_t, int32_t*, int32_t*);

PointSunshineCompute ZenoraGpuRmpHeaderIsC(void);
PointSunshineCompute ZenoraGpuRmpHeaderIsC(void) { return &RayMesh_Point3d_ComputingMode; }
