#include <zenora/analysis/sun_series.h>

#include <gtest/gtest.h>

#include <cmath>

namespace zenora::analysis {
namespace {

// Azimuth runs eastward from north; x is east and y north until --north
// turns true north counter-clockwise away from +y.
TEST(TowardSunFromAngles, CompassToModelFrame) {
  struct Case {
    double zenith, azimuth, north;
    double x, y, z;
  };
  const Case cases[] = {
      {0, 123, 0, 0, 0, 1},      {90, 0, 0, 0, 1, 0},   {90, 90, 0, 1, 0, 0},
      {90, 180, 0, 0, -1, 0},    {60, 270, 0, -std::sqrt(0.75), 0, 0.5},
      {90, 0, 90, -1, 0, 0},     // north along -x
      {90, 90, 90, 0, 1, 0},     // then east is +y
      {90, 180, -90, -1, 0, 0},  // north along +x, so south is -x
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.zenith << " " << c.azimuth << " north " << c.north);
    const Vector3 v = TowardSunFromAngles(c.zenith, c.azimuth, c.north);
    EXPECT_NEAR(v.x, c.x, 1e-12);
    EXPECT_NEAR(v.y, c.y, 1e-12);
    EXPECT_NEAR(v.z, c.z, 1e-12);
  }
}

TEST(TimeZoneFromLongitude, HoursEastOfGreenwich) {
  EXPECT_DOUBLE_EQ(TimeZoneFromLongitude(120), 8);
  EXPECT_DOUBLE_EQ(TimeZoneFromLongitude(-75), -5);
}

TEST(BuildSunSeries, WinterDayAtMidLatitude) {
  const Site site{.latitude = 40.0, .longitude = 15.0, .timeZone = 1.0};
  DateRange day;
  day.first = day.last = CalendarDate{2026, 12, 21};
  const SunSeries series = BuildSunSeries(site, day, 8 * 60, 16 * 60, 60);
  ASSERT_EQ(series.steps.size(), 8u);
  EXPECT_EQ(series.StepsAboveHorizon(), 8);
  EXPECT_EQ(series.PeriodMinutes(), 480);
  // Morning sun in the south-east, afternoon in the south-west, always south.
  EXPECT_GT(series.At(0, 0).towardSun.x, 0);
  EXPECT_LT(series.At(0, 7).towardSun.x, 0);
  for (const SunStep& step : series.steps) EXPECT_LT(step.towardSun.y, 0);
  // Steps at 11:30 and 12:30 straddle noon: the noon altitude is
  // 90 - 40 - 23.44 = 26.6 degrees, a little less half an hour either side.
  for (const int k : {3, 4}) {
    const double altitude = std::asin(series.At(0, k).towardSun.z) * 180 / 3.141592653589793;
    EXPECT_GT(altitude, 23.5);
    EXPECT_LT(altitude, 26.6);
  }
}

TEST(BuildSunSeries, PolarNightHasNoStepAboveTheHorizon) {
  const Site site{.latitude = 80.0, .longitude = 15.0, .timeZone = 1.0};
  DateRange days;
  days.first = CalendarDate{2026, 12, 20};
  days.last = CalendarDate{2026, 12, 22};
  const SunSeries series = BuildSunSeries(site, days, 0, 24 * 60, 30);
  EXPECT_EQ(series.steps.size(), 3u * 48u);
  EXPECT_EQ(series.StepsAboveHorizon(), 0);
}

}  // namespace
}  // namespace zenora::analysis
