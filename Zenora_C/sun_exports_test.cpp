#include <zenora/Zenora_C.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "solar_position.h"

namespace {

using zenora::solar::ComputeSolarPosition;
using zenora::solar::SolarMode;
using zenora::solar::SolarPositionRecord;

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

// The export runs the core in its cheapest mode; the full mode must give
// the very same two angles, so the shortcut is invisible to callers. The
// sites include polar days and nights, so the full mode's rise/transit/set
// runs both of its branches.
TEST(SunZenithAndAzimuth, EqualsFullModeBitForBit) {
  const double latitudes[] = {-89.9, -66.6, -33.9, 0.0, 23.44, 39.742476, 51.5, 78.2, 90.0};
  const double longitudes[] = {-180.0, -105.1786, -0.1, 0.0, 13.4, 116.4, 180.0};
  const int months[] = {1, 3, 5, 6, 8, 10, 12};
  int compared = 0;
  for (double latitude : latitudes) {
    for (double longitude : longitudes) {
      const double timezone = std::round(longitude / 15.0);
      for (int month : months) {
        for (int hour = 0; hour < 24; hour += 2) {
          SCOPED_TRACE(testing::Message() << "lat " << latitude << " lon " << longitude
                                          << " month " << month << " hour " << hour);
          double zenith = kUntouched;
          double azimuth = kUntouched;
          const int32_t minute = (hour * 7) % 60;
          SunZenithAndAzimuth(2021, month, 21, hour, minute, 17, timezone, latitude, longitude,
                              &zenith, &azimuth);

          SolarPositionRecord full{};
          full.year = 2021;
          full.month = month;
          full.day = 21;
          full.hour = hour;
          full.minute = minute;
          full.second = 17.0;
          full.timezone = timezone;
          full.latitude = latitude;
          full.longitude = longitude;
          full.delta_ut1 = 0.0;
          full.delta_t = 67.0;
          full.elevation = 0.0;
          full.pressure = 820.0;
          full.temperature = 11.0;
          full.slope = 0.0;
          full.azm_rotation = 0.0;
          full.atmos_refract = 0.5667;
          full.mode = static_cast<int32_t>(SolarMode::All);
          ASSERT_EQ(ComputeSolarPosition(full), 0);
          EXPECT_TRUE(SameBits(zenith, full.zenith)) << zenith << " vs " << full.zenith;
          EXPECT_TRUE(SameBits(azimuth, full.azimuth)) << azimuth << " vs " << full.azimuth;
          ++compared;
        }
      }
    }
  }
  EXPECT_EQ(compared, 9 * 7 * 7 * 12);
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
