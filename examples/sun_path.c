/* Prints the sun's path over one day for a fixed site, the way a plug-in
 * asks the engine for its sun series: zenith and azimuth every half hour,
 * and whether the sun stands above the horizon at that step. */
#include <math.h>
#include <stdio.h>

#include <zenora/Zenora_C.h>

#define STEPS_PER_DAY 48
#define DEG_TO_RAD 0.017453292519943295

int main(void) {
  /* Beijing on the winter solstice, the usual reference day of a sunlight rule. */
  const int32_t year = 2021, month = 12, day = 21;
  const double latitude = 39.9042, longitude = 116.4074;
  const double timezone = 8.0;
  int stepsUp = 0;

  printf("site %.4f N %.4f E, %04d-%02d-%02d, UTC%+g\n", latitude, longitude, (int)year,
         (int)month, (int)day, timezone);
  printf("time   zenith   azimuth  sun\n");
  for (int step = 0; step < STEPS_PER_DAY; ++step) {
    const int32_t hour = step / 2, minute = (step % 2) * 30;
    double zenith = NAN, azimuth = NAN; /* stay NaN if the call rejects its input */
    SunZenithAndAzimuth(year, month, day, hour, minute, 0, timezone, latitude, longitude, &zenith,
                        &azimuth);
    if (isnan(zenith)) {
      printf("%02d:%02d  rejected\n", (int)hour, (int)minute);
      continue;
    }

    /* The host forms the light's direction of travel (x east, y north,
     * z up), away from the sun;
     * SunVector turns it towards the sun and says whether it points up. */
    double x = -sin(zenith * DEG_TO_RAD) * sin(azimuth * DEG_TO_RAD);
    double y = -sin(zenith * DEG_TO_RAD) * cos(azimuth * DEG_TO_RAD);
    double z = -cos(zenith * DEG_TO_RAD);
    const int32_t up = SunVector(&x, &y, &z);
    stepsUp += up;
    printf("%02d:%02d  %7.3f  %7.3f  %s\n", (int)hour, (int)minute, zenith, azimuth,
           up ? "up" : "-");
  }
  printf("sun above the horizon at %d of %d steps\n", stepsUp, STEPS_PER_DAY);
  return 0;
}
