/* A sun series and a shadow test with the CPU ray caster: the minutes of sun
 * that a point behind a wall receives between 08:00 and 16:00 on the winter
 * solstice, one RayMesh_Point3d call per step, as a plug-in sums them. */
#include <stdio.h>

#include <zenora/Zenora_CPU.h>
#include <zenora/zenora_version.h>

#include "example_scene.h"

int main(void) {
  ExampleSunSeries sun;
  ExampleSunSeriesOfRuleDay(&sun);

  /* A window sill behind the wall, east of its middle: sunlit in the
   * morning, while the sun stands far enough east; shaded from 11:30. */
  const double pointX = 9.0, pointY = 0.0, pointZ = 0.5;
  int32_t sunlitMinutes = 0, sunlitSteps = 0;
  for (int32_t step = 0; step < sun.count; ++step) {
    unsigned char blocked = 1;
    RayMesh_Point3d(0, EXAMPLE_HALF_LENGTH, EXAMPLE_WALL_TRIANGLES, kWallV1X, kWallV1Y, kWallV1Z,
                    kWallV2X, kWallV2Y, kWallV2Z, kWallV3X, kWallV3Y, kWallV3Z, pointX, pointY,
                    pointZ, sun.x[step], sun.y[step], sun.z[step], &blocked);
    if (!blocked) {
      sunlitMinutes += sun.minutes[step];
      ++sunlitSteps;
    }
  }
  printf("Zenora %s\n", ZENORA_VERSION_STRING);
  printf("sun up at %d steps of %d min; point sunlit at %d of them: %d min\n", (int)sun.count,
         EXAMPLE_STEP_MINUTES, (int)sunlitSteps, (int)sunlitMinutes);
  return 0;
}
