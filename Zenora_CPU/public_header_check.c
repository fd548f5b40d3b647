/* Compiled as C: the public header must stand alone as C11. */
#include <zenora/Zenora_CPU.h>

typedef void (*PointTest)(int32_t, double, int32_t, const double*, const double*,
                          const double*, const double*, const double*, const double*,
                          const double*, const double*, const double*, double, double,
                          double, double, double, double, unsigned char*);

PointTest ZenoraCpuHeaderIsC(void);
PointTest ZenoraCpuHeaderIsC(void) { return &RayMesh_Point3d; }
