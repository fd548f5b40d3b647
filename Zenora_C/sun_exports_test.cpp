#include <zenora/Zenora_C.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

constexpr double kUntouched = -1234.5;  // cannot be an angle

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(SunZenithAndAzimuth, ReferenceCaseAtSeaLevel) {
  double zenith = kUntouched;
  double azimuth = kUntouched;
  EXPECT_EQ(SunZenithAndAzimuth(2003, 10, 17, 12, 30, 30, -7.0, 39.742476, -105.1786, &zenith,
                                &azimuth),
            0);
  EXPECT_NEAR(zenith, 50.111622, 5e-5);
  EXPECT_NEAR(azimuth, 194.340241, 5e-5);
}

// Each argument must reach its own input of the core. Two spellings of one
// instant (another time zone, hour 24, a carried minute) must give the same
// angles; a dropped, swapped or sign-flipped argument moves one of them by
// degrees. The tolerance allows for the different rounding of the day
// fraction; one second of the sun's motion (about 0.004 degrees) is allowed
// where the two differ by a second.
TEST(SunZenithAndAzimuth, SameInstantWrittenTwoWaysGivesTheSameSun) {
  struct Moment {
    int32_t year, month, day, hour, minute, second;
    double timezone;
  };
  struct Case {
    const char* name;
    double latitude, longitude;
    Moment first, second;
    double tolerance;
  };
  constexpr double kSameInstant = 1e-7;
  constexpr double kOneSecond = 5e-3;
  const Case cases[] = {
      {"two hours east", 48.2, 16.4, {2021, 3, 20, 14, 10, 0, 2.0}, {2021, 3, 20, 12, 10, 0, 0.0}, kSameInstant},
      {"five hours west", 40.7, -74.0, {2021, 7, 4, 6, 45, 0, -5.0}, {2021, 7, 4, 11, 45, 0, 0.0}, kSameInstant},
      {"half-hour zone", -12.5, 130.8, {2021, 9, 1, 9, 0, 0, 9.5}, {2021, 8, 31, 23, 30, 0, 0.0}, kSameInstant},
      {"24:00 ends the year", 35.0, 139.0, {2021, 12, 31, 24, 0, 0, 9.0}, {2022, 1, 1, 0, 0, 0, 9.0}, kSameInstant},
      {"24:00 of 28 February", 51.5, -0.1, {2021, 2, 28, 24, 0, 0, 0.0}, {2021, 3, 1, 0, 0, 0, 0.0}, kSameInstant},
      {"second before a minute", -33.9, 18.4, {2021, 5, 10, 10, 30, 59, 2.0}, {2021, 5, 10, 10, 31, 0, 2.0},
       kOneSecond},
      {"minute before an hour", 60.2, 24.9, {2021, 6, 1, 15, 59, 0, 3.0}, {2021, 6, 1, 16, 0, 0, 3.0}, 60 * kOneSecond},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double zenith[2] = {kUntouched, kUntouched};
    double azimuth[2] = {kUntouched, kUntouched};
    const Moment* moments[2] = {&c.first, &c.second};
    for (int which = 0; which < 2; ++which) {
      const Moment& m = *moments[which];
      SunZenithAndAzimuth(m.year, m.month, m.day, m.hour, m.minute, m.second, m.timezone, c.latitude,
                          c.longitude, &zenith[which], &azimuth[which]);
      ASSERT_NE(zenith[which], kUntouched);
    }
    EXPECT_NEAR(zenith[0], zenith[1], c.tolerance);
    EXPECT_NEAR(azimuth[0], azimuth[1], c.tolerance);
  }
}

TEST(SunZenithAndAzimuth, InvalidInputLeavesTargetsAndReturnsZero) {
  struct Invalid {
    const char* name;
    int32_t year, month, day, hour, minute, second;
    double timezone, latitude, longitude;
  };
  const Invalid cases[] = {
      {"month 0", 2021, 0, 10, 12, 0, 0, 0, 45, 10},
      {"month 13", 2021, 13, 10, 12, 0, 0, 0, 45, 10},
      {"day 32", 2021, 5, 32, 12, 0, 0, 0, 45, 10},
      {"minute 60", 2021, 5, 10, 12, 60, 0, 0, 45, 10},
      {"second 60", 2021, 5, 10, 12, 0, 60, 0, 45, 10},
      {"24:01", 2021, 5, 10, 24, 1, 0, 0, 45, 10},
      {"24:00:01", 2021, 5, 10, 24, 0, 1, 0, 45, 10},
      {"year 6001", 6001, 5, 10, 12, 0, 0, 0, 45, 10},
      {"timezone 18.5", 2021, 5, 10, 12, 0, 0, 18.5, 45, 10},
      {"latitude 90.5", 2021, 5, 10, 12, 0, 0, 0, 90.5, 10},
      {"longitude -180.5", 2021, 5, 10, 12, 0, 0, 0, 45, -180.5},
  };
  for (const Invalid& c : cases) {
    SCOPED_TRACE(c.name);
    double zenith = kUntouched;
    double azimuth = kUntouched;
    EXPECT_EQ(SunZenithAndAzimuth(c.year, c.month, c.day, c.hour, c.minute, c.second, c.timezone,
                                  c.latitude, c.longitude, &zenith, &azimuth),
              0);
    EXPECT_EQ(zenith, kUntouched);
    EXPECT_EQ(azimuth, kUntouched);
  }
}

TEST(SunZenithAndAzimuth, MidnightAndNextDay) {
  // Local midnight in June at a northern mid-latitude: below the horizon,
  // and not clamped.
  double zenith = kUntouched;
  double azimuth = kUntouched;
  SunZenithAndAzimuth(2021, 6, 21, 0, 0, 0, 1.0, 48.0, 15.0, &zenith, &azimuth);
  EXPECT_GT(zenith, 90.0);
  EXPECT_GE(azimuth, 0.0);
  EXPECT_LT(azimuth, 360.0);

  double nextZenith = kUntouched;
  double nextAzimuth = kUntouched;
  SunZenithAndAzimuth(2021, 6, 20, 24, 0, 0, 1.0, 48.0, 15.0, &nextZenith, &nextAzimuth);
  EXPECT_EQ(nextZenith, zenith);
  EXPECT_EQ(nextAzimuth, azimuth);
}

TEST(SunZenithAndAzimuth, NaNSitePassesAndGivesNaN) {
  double zenith = kUntouched;
  double azimuth = kUntouched;
  SunZenithAndAzimuth(2021, 6, 21, 12, 0, 0, 0.0, NAN, 0.0, &zenith, &azimuth);
  EXPECT_TRUE(std::isnan(zenith));
  EXPECT_TRUE(std::isnan(azimuth));
}

TEST(UTC_Offset, FifteenDegreesPerHourReversed) {
  EXPECT_EQ(UTC_Offset(120.0), -8.0);
  EXPECT_EQ(UTC_Offset(-75.0), 5.0);
  const double zero = UTC_Offset(0.0);
  EXPECT_EQ(zero, 0.0);
  EXPECT_FALSE(std::signbit(zero));
}

TEST(SunVector, ReversesAndTellsWhetherTheSunIsUp) {
  struct Case {
    double x, y, z;
    double expectedX, expectedY, expectedZ;
    int32_t up;
  };
  const Case cases[] = {
      {0.6, 0.0, -0.8, -0.6, 0.0, 0.8, 1},
      {0.3, -0.4, 0.2, -0.3, 0.4, -0.2, 0},
      {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0},
      {-0.0, -0.0, -0.0, 0.0, 0.0, 0.0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << ", " << c.y << ", " << c.z);
    double x = c.x, y = c.y, z = c.z;
    EXPECT_EQ(SunVector(&x, &y, &z), c.up);
    EXPECT_TRUE(SameBits(x, c.expectedX)) << x;
    EXPECT_TRUE(SameBits(y, c.expectedY)) << y;  // +0, never -0
    EXPECT_TRUE(SameBits(z, c.expectedZ)) << z;
  }
}

TEST(SunPositionAndVector, EntryPointSitsHalfwayAlongTheRay) {
  double px = 10.0, py = 20.0, pz = 0.0;
  double vx = 0.0, vy = 0.6, vz = 0.8;
  SunPositionAndVector(1000.0, &px, &py, &pz, &vx, &vy, &vz);
  EXPECT_EQ(px, 10.0);
  EXPECT_EQ(py, 620.0);
  EXPECT_EQ(pz, 800.0);
  EXPECT_TRUE(SameBits(vx, 0.0));
  EXPECT_EQ(vy, -1200.0);
  EXPECT_EQ(vz, -1600.0);
  EXPECT_EQ(px + 0.5 * vx, 10.0);
  EXPECT_EQ(py + 0.5 * vy, 20.0);
  EXPECT_EQ(pz + 0.5 * vz, 0.0);
}

}  // namespace
