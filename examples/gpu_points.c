/* A GPU back-end's lifecycle: the point sunshine library uploads a scene (a
 * wall, a row of points behind it, a day's sun series), computes the minutes
 * of sun in two windows of points, and frees the scene. The CPU ray caster
 * checks every point. Exits 77 (skipped) when there is no device. */
#include <stdio.h>

#include <zenora/Zenora_CPU.h>
#include <zenora/Zenora_GPU_RMP.h>

#include "example_scene.h"

#define POINTS 11

int main(void) {
  const int32_t device = GPU_DeviceValid();
  if (device < 0) {
    printf("no suitable GPU: skipped\n");
    return 77;
  }

  ExampleSunSeries sun;
  ExampleSunSeriesOfRuleDay(&sun);
  double pointX[POINTS], pointY[POINTS], pointZ[POINTS];
  for (int p = 0; p < POINTS; ++p) { /* from 15 m west to 15 m east of the wall's middle */
    pointX[p] = -15.0 + 3.0 * p;
    pointY[p] = 0.0;
    pointZ[p] = 0.5;
  }

  static int32_t minutes[POINTS], marks[POINTS * EXAMPLE_MAX_STEPS];
  RayMesh_Point3d_SetParametrization(device, POINTS, EXAMPLE_HALF_LENGTH, EXAMPLE_WALL_TRIANGLES,
                                     kWallV1X, kWallV1Y, kWallV1Z, kWallV2X, kWallV2Y, kWallV2Z,
                                     kWallV3X, kWallV3Y, kWallV3Z, pointX, pointY, pointZ, sun.x,
                                     sun.y, sun.z, sun.minutes, sun.count);
  /* Windows write at global indices, so the arrays hold the whole row. */
  RayMesh_Point3d_ComputingMode(device, 0, POINTS / 2, minutes, marks);
  RayMesh_Point3d_ComputingMode(device, POINTS / 2, POINTS, minutes, marks);
  RayMesh_Point3d_FreeParametrization(device);

  int agree = 0;
  for (int p = 0; p < POINTS; ++p) {
    int32_t cpuMinutes = 0;
    for (int32_t step = 0; step < sun.count; ++step) {
      unsigned char blocked = 1;
      RayMesh_Point3d(0, EXAMPLE_HALF_LENGTH, EXAMPLE_WALL_TRIANGLES, kWallV1X, kWallV1Y, kWallV1Z,
                      kWallV2X, kWallV2Y, kWallV2Z, kWallV3X, kWallV3Y, kWallV3Z, pointX[p],
                      pointY[p], pointZ[p], sun.x[step], sun.y[step], sun.z[step], &blocked);
      cpuMinutes += blocked ? 0 : sun.minutes[step];
    }
    printf("x %+6.1f m: %3d min on the GPU, %3d on the CPU\n", pointX[p], (int)minutes[p],
           (int)cpuMinutes);
    agree += minutes[p] == cpuMinutes;
  }
  printf("GPU and CPU agree at %d of %d points\n", agree, POINTS);
  return agree == POINTS ? 0 : 1;
}
