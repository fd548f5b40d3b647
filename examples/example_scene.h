/* What the two shadow examples share: a site, a day's sun series from the
 * solar core, and an obstacle, a wall south of the samples. A host builds
 * both itself; the engine takes them as flat arrays. */
#ifndef ZENORA_EXAMPLE_SCENE_H
#define ZENORA_EXAMPLE_SCENE_H

#include <math.h>
#include <stdint.h>

#include <zenora/Zenora_C.h>

#define EXAMPLE_DEG_TO_RAD 0.017453292519943295
#define EXAMPLE_STEP_MINUTES 10
#define EXAMPLE_MAX_STEPS (24 * 60 / EXAMPLE_STEP_MINUTES)
#define EXAMPLE_HALF_LENGTH 1000.0 /* longer than the scene, in metres */

/* Unit directions towards the sun, one per time step with the sun up. */
typedef struct {
  int32_t count;
  double x[EXAMPLE_MAX_STEPS], y[EXAMPLE_MAX_STEPS], z[EXAMPLE_MAX_STEPS];
  int32_t minutes[EXAMPLE_MAX_STEPS]; /* what each step is worth */
} ExampleSunSeries;

/* Beijing on the winter solstice, 08:00 to 16:00 local time: the band of a
 * common sunlight rule. Steps with the sun below the horizon are left out. */
static void ExampleSunSeriesOfRuleDay(ExampleSunSeries* series) {
  series->count = 0;
  for (int32_t minuteOfDay = 8 * 60; minuteOfDay < 16 * 60; minuteOfDay += EXAMPLE_STEP_MINUTES) {
    double zenith = NAN, azimuth = NAN; /* stay NaN if the call rejects its input */
    SunZenithAndAzimuth(2021, 12, 21, minuteOfDay / 60, minuteOfDay % 60, 0, 8.0, 39.9042,
                        116.4074, &zenith, &azimuth);
    if (isnan(zenith)) {
      continue;
    }
    /* The light's direction of travel (x east, y north, z up); SunVector
     * turns it towards the sun and says whether the sun is up. */
    double x = -sin(zenith * EXAMPLE_DEG_TO_RAD) * sin(azimuth * EXAMPLE_DEG_TO_RAD);
    double y = -sin(zenith * EXAMPLE_DEG_TO_RAD) * cos(azimuth * EXAMPLE_DEG_TO_RAD);
    double z = -cos(zenith * EXAMPLE_DEG_TO_RAD);
    if (SunVector(&x, &y, &z)) {
      const int32_t step = series->count++;
      series->x[step] = x;
      series->y[step] = y;
      series->z[step] = z;
      series->minutes[step] = EXAMPLE_STEP_MINUTES;
    }
  }
}

/* A wall 20 m wide and 6 m high, 5 m south of the line y = 0, as two
 * triangles in the engine's nine-array layout. */
#define EXAMPLE_WALL_TRIANGLES 2
static const double kWallV1X[] = {-10.0, -10.0}, kWallV1Y[] = {-5.0, -5.0}, kWallV1Z[] = {0.0, 0.0};
static const double kWallV2X[] = {10.0, 10.0}, kWallV2Y[] = {-5.0, -5.0}, kWallV2Z[] = {0.0, 6.0};
static const double kWallV3X[] = {10.0, -10.0}, kWallV3Y[] = {-5.0, -5.0}, kWallV3Z[] = {6.0, 6.0};

#endif
