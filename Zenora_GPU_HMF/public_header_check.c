/* Compiled as C: the public header must stand alone as C11. */
#include <zenora/Zenora_GPU_HMF.h>

typedef void (*HitFaceCompute)(int32_t, int32_t, int32_t, double*, int32_t*);

HitFaceCompute ZenoraGpuHmfHeaderIsC(void);
HitFaceCompute ZenoraGpuHmfHeaderIsC(void) { return &RayMesh_HitMeshFaceID_ComputingMode; }
