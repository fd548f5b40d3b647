/* Compiled as C: the public header must stand alone as C11. */
#include <zenora/Zenora_GPU_GRID_AVM.h>

typedef void (*GridAccumulationCompute)(int32_t, int32_t, int32_t, int32_t*);

GridAccumulationCompute ZenoraGpuGridAvmHeaderIsC(void);
GridAccumulationCompute ZenoraGpuGridAvmHeaderIsC(void) { return &RayMesh_GRID_AVM; }
