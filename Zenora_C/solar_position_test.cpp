#include "solar_position.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cctype>
#include <cstring>
#include <ostream>
#include <string>

#include "solar_terms.h"

namespace zenora::solar {
namespace {

// The published reference case: Golden, Colorado, 2003-10-17 12:30:30 MST.
SolarPositionRecord ReferenceRecord() {
  SolarPositionRecord record{};
  record.year = 2003;
  record.month = 10;
  record.day = 17;
  record.hour = 12;
  record.minute = 30;
  record.second = 30.0;
  record.timezone = -7.0;
  record.delta_ut1 = 0.0;
  record.delta_t = 67.0;
  record.longitude = -105.1786;
  record.latitude = 39.742476;
  record.elevation = 1830.14;
  record.pressure = 820.0;
  record.temperature = 11.0;
  record.slope = 30.0;
  record.azm_rotation = -10.0;
  record.atmos_refract = 0.5667;
  record.mode = static_cast<int32_t>(SolarMode::All);
  return record;
}

// Half a unit of the last digit given.
double HalfUnit(int decimals) { return 0.5 * std::pow(10.0, -decimals); }

TEST(SolarTerms, CountsAndIdentificationRows) {
  const int32_t lCounts[] = {64, 34, 20, 7, 3, 1};
  const int32_t bCounts[] = {5, 2};
  const int32_t rCounts[] = {40, 10, 6, 2, 1};
  for (int i = 0; i < kLSeriesCount; ++i) EXPECT_EQ(kLTermCounts[i], lCounts[i]) << "L" << i;
  for (int i = 0; i < kBSeriesCount; ++i) EXPECT_EQ(kBTermCounts[i], bCounts[i]) << "B" << i;
  for (int i = 0; i < kRSeriesCount; ++i) EXPECT_EQ(kRTermCounts[i], rCounts[i]) << "R" << i;

  struct Row {
    const char* name;
    const PeriodicTerm& term;
    PeriodicTerm expected;
  };
  const Row rows[] = {
      {"L0[0]", kLTerms[0][0], {175347046.0, 0.0, 0.0}},
      {"L0[1]", kLTerms[0][1], {3341656.0, 4.6692568, 6283.07585}},
      {"L1[0]", kLTerms[1][0], {628331966747.0, 0.0, 0.0}},
      {"L5[0]", kLTerms[5][0], {1.0, 3.14, 0.0}},
      {"B0[0]", kBTerms[0][0], {280.0, 3.199, 84334.662}},
      {"R0[0]", kRTerms[0][0], {100013989.0, 0.0, 0.0}},
      {"R4[0]", kRTerms[4][0], {4.0, 2.56, 6283.08}},
      // Rows past a series' count stay zero.
      {"L5[1]", kLTerms[5][1], {0.0, 0.0, 0.0}},
      {"R4[39]", kRTerms[4][39], {0.0, 0.0, 0.0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.term.a, row.expected.a);
    EXPECT_EQ(row.term.b, row.expected.b);
    EXPECT_EQ(row.term.c, row.expected.c);
  }

  const NutationTerm& first = kNutationTerms[0];
  const NutationTerm& last = kNutationTerms[kNutationTermCount - 1];
  const int32_t firstMultipliers[5] = {0, 0, 0, 0, 1};
  const int32_t lastMultipliers[5] = {2, -1, 0, 2, 2};
  for (int j = 0; j < 5; ++j) {
    EXPECT_EQ(first.multipliers[j], firstMultipliers[j]);
    EXPECT_EQ(last.multipliers[j], lastMultipliers[j]);
  }
  EXPECT_EQ(first.a, -171996.0);
  EXPECT_EQ(first.b, -174.2);
  EXPECT_EQ(first.c, 92025.0);
  EXPECT_EQ(first.d, 8.9);
  EXPECT_EQ(last.a, -3.0);
  EXPECT_EQ(last.b, 0.0);
  EXPECT_EQ(last.c, 0.0);
  EXPECT_EQ(last.d, 0.0);
}

TEST(ComputeSolarPosition, PublishedReferenceCase) {
  SolarPositionRecord record = ReferenceRecord();
  ASSERT_EQ(ComputeSolarPosition(record), 0);

  struct Expected {
    const char* name;
    double actual;
    double published;
    int decimals;
  };
  const Expected cases[] = {
      {"jd", record.jd, 2452930.312847, 6},
      {"l", record.l, 24.0182616917, 10},
      {"b", record.b, -0.0001011219, 10},
      {"r", record.r, 0.9965422974, 10},
      {"h", record.h, 11.105902, 6},
      {"delta_prime", record.delta_prime, -9.316179, 6},
      {"e0", record.e0, 39.872046, 6},
      {"zenith", record.zenith, 50.111622, 6},
      {"azimuth", record.azimuth, 194.340241, 6},
      {"incidence", record.incidence, 25.187000, 6},
      {"eot", record.eot, 14.641511, 6},
      {"suntransit", record.suntransit, 11.768045, 6},
  };
  for (const Expected& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(c.actual, c.published, HalfUnit(c.decimals));
  }

  // Rise, transit and set are published to the second of local time.
  struct ClockTime {
    const char* name;
    double hours;
    int hour, minute, second;
  };
  const ClockTime clock[] = {
      {"sunrise", record.sunrise, 6, 12, 43},
      {"sunset", record.sunset, 17, 20, 19},
      {"suntransit", record.suntransit, 11, 46, 5},
  };
  for (const ClockTime& c : clock) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(std::lround(c.hours * 3600.0), c.hour * 3600 + c.minute * 60 + c.second);
  }
}

TEST(ComputeSolarPosition, ModesComputeOnlyWhatTheyAskFor) {
  SolarPositionRecord full = ReferenceRecord();
  ASSERT_EQ(ComputeSolarPosition(full), 0);

  struct ModeCase {
    int32_t mode;
    bool incidence;
    bool riseTransitSet;
  };
  const ModeCase cases[] = {
      {0, false, false}, {1, true, false}, {2, false, true}, {3, true, true},
      {-1, false, false}, {4, false, false},
  };
  constexpr double kUnwritten = 12345.0;
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.mode);
    SolarPositionRecord record = ReferenceRecord();
    record.mode = c.mode;
    record.incidence = record.eot = record.sunrise = record.sunset = record.suntransit = kUnwritten;
    ASSERT_EQ(ComputeSolarPosition(record), 0);
    // Zenith and azimuth come before any optional step, so they are the
    // same bits in every mode.
    EXPECT_EQ(record.zenith, full.zenith);
    EXPECT_EQ(record.azimuth, full.azimuth);
    EXPECT_EQ(record.incidence, c.incidence ? full.incidence : kUnwritten);
    EXPECT_EQ(record.eot, c.riseTransitSet ? full.eot : kUnwritten);
    EXPECT_EQ(record.sunrise, c.riseTransitSet ? full.sunrise : kUnwritten);
    EXPECT_EQ(record.sunset, c.riseTransitSet ? full.sunset : kUnwritten);
    EXPECT_EQ(record.suntransit, c.riseTransitSet ? full.suntransit : kUnwritten);
  }
}

// The sun series asks for the zenith and azimuth only; the steps that mode
// skips must not feed back into them anywhere, polar days and nights (the
// other branches of rise, transit and set) included.
TEST(ComputeSolarPosition, ZenithAndAzimuthSameInEveryModeAtEverySite) {
  const double latitudes[] = {-89.9, -66.6, -33.9, 0.0, 23.44, 51.5, 78.2, 90.0};
  const double longitudes[] = {-180.0, -105.1786, 0.0, 116.4, 180.0};
  for (double latitude : latitudes) {
    for (double longitude : longitudes) {
      for (int32_t month : {1, 3, 6, 9, 12}) {
        for (int32_t hour = 0; hour < 24; hour += 3) {
          SCOPED_TRACE(testing::Message() << "lat " << latitude << " lon " << longitude << " month " << month
                                          << " hour " << hour);
          SolarPositionRecord full = ReferenceRecord();
          full.latitude = latitude;
          full.longitude = longitude;
          full.timezone = std::round(longitude / 15.0);
          full.month = month;
          full.day = 21;
          full.hour = hour;
          SolarPositionRecord shortcut = full;
          shortcut.mode = static_cast<int32_t>(SolarMode::ZenithAzimuth);
          ASSERT_EQ(ComputeSolarPosition(full), 0);
          ASSERT_EQ(ComputeSolarPosition(shortcut), 0);
          EXPECT_EQ(std::memcmp(&shortcut.zenith, &full.zenith, sizeof full.zenith), 0)
              << shortcut.zenith << " vs " << full.zenith;
          EXPECT_EQ(std::memcmp(&shortcut.azimuth, &full.azimuth, sizeof full.azimuth), 0)
              << shortcut.azimuth << " vs " << full.azimuth;
        }
      }
    }
  }
}

struct ValidationCase {
  const char* name;
  void (*change)(SolarPositionRecord&);
  int32_t code;
};

// Each row starts from the valid reference record; rows that break two
// inputs at once pin down which check comes first.
const ValidationCase kValidationCases[] = {
    {"valid", [](SolarPositionRecord&) {}, 0},
    {"year 6001 before everything", [](SolarPositionRecord& r) { r.year = 6001; r.month = 13; r.latitude = 91; }, 1},
    {"month 0 before day", [](SolarPositionRecord& r) { r.month = 0; r.day = 0; }, 2},
    {"month 13", [](SolarPositionRecord& r) { r.month = 13; }, 2},
    {"day 32", [](SolarPositionRecord& r) { r.day = 32; }, 3},
    {"hour 25", [](SolarPositionRecord& r) { r.hour = 25; }, 4},
    {"minute 60", [](SolarPositionRecord& r) { r.minute = 60; }, 5},
    {"second 60", [](SolarPositionRecord& r) { r.second = 60.0; }, 6},
    {"pressure before timezone", [](SolarPositionRecord& r) { r.pressure = 5001; r.timezone = 19; }, 12},
    {"temperature -273 itself", [](SolarPositionRecord& r) { r.temperature = -273.0; }, 13},
    {"delta_ut1 1", [](SolarPositionRecord& r) { r.delta_ut1 = 1.0; }, 17},
    {"delta_ut1 before 24:01", [](SolarPositionRecord& r) { r.delta_ut1 = -1.0; r.hour = 24; r.minute = 1; }, 17},
    {"24:01:00", [](SolarPositionRecord& r) { r.hour = 24; r.minute = 1; r.second = 0; }, 5},
    {"24:00:01", [](SolarPositionRecord& r) { r.hour = 24; r.minute = 0; r.second = 1; }, 6},
    {"24:00:00", [](SolarPositionRecord& r) { r.hour = 24; r.minute = 0; r.second = 0; }, 0},
    {"delta_t 8001", [](SolarPositionRecord& r) { r.delta_t = 8001; }, 7},
    {"timezone -18.5", [](SolarPositionRecord& r) { r.timezone = -18.5; }, 8},
    {"longitude 180.1", [](SolarPositionRecord& r) { r.longitude = 180.1; }, 9},
    {"latitude -90.5", [](SolarPositionRecord& r) { r.latitude = -90.5; }, 10},
    {"refraction before elevation", [](SolarPositionRecord& r) { r.atmos_refract = 5.1; r.elevation = -7e6; }, 16},
    {"elevation -6500001", [](SolarPositionRecord& r) { r.elevation = -6500001; }, 11},
    {"slope 400 mode 3", [](SolarPositionRecord& r) { r.slope = 400; }, 14},
    {"slope 400 mode 1", [](SolarPositionRecord& r) { r.slope = 400; r.mode = 1; }, 14},
    {"slope 400 mode 0", [](SolarPositionRecord& r) { r.slope = 400; r.mode = 0; }, 0},
    {"slope 400 mode 2", [](SolarPositionRecord& r) { r.slope = 400; r.mode = 2; }, 0},
    {"slope before rotation", [](SolarPositionRecord& r) { r.slope = -361; r.azm_rotation = 361; }, 14},
    {"rotation -361", [](SolarPositionRecord& r) { r.azm_rotation = -361; }, 15},
    {"NaN passes", [](SolarPositionRecord& r) { r.latitude = NAN; r.pressure = NAN; r.second = NAN; }, 0},
};

void PrintTo(const ValidationCase& c, std::ostream* out) { *out << c.name << " -> " << c.code; }

class SolarValidation : public testing::TestWithParam<ValidationCase> {};

TEST_P(SolarValidation, FirstFailingCheckDecides) {
  SolarPositionRecord record = ReferenceRecord();
  GetParam().change(record);
  EXPECT_EQ(ValidateSolarInputs(record), GetParam().code);

  // A byte copy, padding included, so that the comparison below sees only
  // what the call wrote.
  SolarPositionRecord computed;
  std::memcpy(&computed, &record, sizeof record);
  EXPECT_EQ(ComputeSolarPosition(computed), GetParam().code);
  if (GetParam().code != 0) {
    EXPECT_EQ(std::memcmp(&computed, &record, sizeof record), 0) << "a failed call wrote the record";
  }
}

INSTANTIATE_TEST_SUITE_P(Table, SolarValidation, testing::ValuesIn(kValidationCases),
                         [](const testing::TestParamInfo<ValidationCase>& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p) {
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           }
                           return name;
                         });

double JulianDayOf(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute,
                   double second, double timezone) {
  SolarPositionRecord record = ReferenceRecord();
  record.year = year;
  record.month = month;
  record.day = day;
  record.hour = hour;
  record.minute = minute;
  record.second = second;
  record.timezone = timezone;
  record.mode = static_cast<int32_t>(SolarMode::ZenithAzimuth);
  EXPECT_EQ(ComputeSolarPosition(record), 0);
  return record.jd;
}

TEST(ComputeSolarPosition, CalendarCases) {
  struct CalendarCase {
    const char* name;
    double jd;
    double expected;
  };
  const CalendarCase cases[] = {
      {"J2000 epoch", JulianDayOf(2000, 1, 1, 12, 0, 0, 0), 2451545.0},
      {"last Julian day", JulianDayOf(1582, 10, 4, 12, 0, 0, 0), 2299160.0},
      {"first Gregorian day", JulianDayOf(1582, 10, 15, 12, 0, 0, 0), 2299161.0},
      {"February 30 = March 2", JulianDayOf(2003, 2, 30, 9, 15, 0, -7), JulianDayOf(2003, 3, 2, 9, 15, 0, -7)},
      {"24:00:00 = next 0:00", JulianDayOf(2003, 10, 17, 24, 0, 0, -7), JulianDayOf(2003, 10, 18, 0, 0, 0, -7)},
      {"24:00 on Dec 31", JulianDayOf(1999, 12, 31, 24, 0, 0, 0), JulianDayOf(2000, 1, 1, 0, 0, 0, 0)},
  };
  for (const CalendarCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.jd, c.expected);
  }
}

// At the computed sunrise and sunset the sun's centre must stand at
// h0' = -(0.26667 + atmos_refract) without refraction. Rise, transit and set
// belong to the UT date, so the sites are chosen with all three events
// inside it.
TEST(ComputeSolarPosition, RiseAndSetPutTheSunOnTheHorizon) {
  struct Site {
    const char* name;
    int32_t year, month, day;
    double timezone, latitude, longitude;
  };
  const Site sites[] = {
      {"Stockholm, midsummer", 2021, 6, 21, 1.0, 59.3, 18.1},
      {"equator, equinox", 2021, 3, 20, 0.0, 0.0, 0.0},
      {"New York, January", 2021, 1, 15, -5.0, 40.7, -74.0},
  };
  for (const Site& site : sites) {
    SCOPED_TRACE(site.name);
    SolarPositionRecord day = ReferenceRecord();
    day.year = site.year;
    day.month = site.month;
    day.day = site.day;
    day.timezone = site.timezone;
    day.latitude = site.latitude;
    day.longitude = site.longitude;
    ASSERT_EQ(ComputeSolarPosition(day), 0);
    ASSERT_LT(day.sunrise, day.suntransit);
    ASSERT_LT(day.suntransit, day.sunset);

    for (double eventHours : {day.sunrise, day.sunset}) {
      SolarPositionRecord instant = day;
      instant.mode = static_cast<int32_t>(SolarMode::ZenithAzimuth);
      instant.hour = static_cast<int32_t>(eventHours);
      const double minutes = (eventHours - instant.hour) * 60.0;
      instant.minute = static_cast<int32_t>(minutes);
      instant.second = (minutes - instant.minute) * 60.0;
      ASSERT_EQ(ComputeSolarPosition(instant), 0);
      EXPECT_NEAR(instant.e0, -(0.26667 + day.atmos_refract), 0.01) << eventHours << " h";
    }
  }
}

TEST(ComputeSolarPosition, PolarNightHasNoRiseTransitOrSet) {
  SolarPositionRecord record = ReferenceRecord();
  record.year = 2020;
  record.month = 12;
  record.day = 21;
  record.hour = 12;
  record.minute = 0;
  record.second = 0;
  record.timezone = 0;
  record.longitude = 0;
  record.latitude = 80;
  ASSERT_EQ(ComputeSolarPosition(record), 0);
  EXPECT_GT(record.zenith, 90.0);
  const double outputs[] = {record.srha, record.ssha,    record.sta,
                            record.suntransit, record.sunrise, record.sunset};
  for (double value : outputs) EXPECT_EQ(value, kNoRiseOrSet);
  // The equation of time does not depend on a sunrise.
  EXPECT_GT(record.eot, -20.0);
  EXPECT_LT(record.eot, 20.0);
}

TEST(ComputeSolarPosition, PolarDayHasNoRiseTransitOrSet) {
  SolarPositionRecord record = ReferenceRecord();
  record.year = 2020;
  record.month = 6;
  record.day = 21;
  record.timezone = 0;
  record.longitude = 0;
  record.latitude = 80;
  ASSERT_EQ(ComputeSolarPosition(record), 0);
  EXPECT_LT(record.zenith, 90.0);
  EXPECT_EQ(record.sunrise, kNoRiseOrSet);
  EXPECT_EQ(record.sunset, kNoRiseOrSet);
  EXPECT_EQ(record.suntransit, kNoRiseOrSet);
}

TEST(ComputeSolarPosition, NoRefractionBelowTheCutoff) {
  // Ten minutes after sunset at the reference site: the sun's centre is
  // a few degrees down, below the cutoff of -(0.26667 + 0.5667).
  SolarPositionRecord dusk = ReferenceRecord();
  dusk.hour = 17;
  dusk.minute = 30;
  dusk.second = 0;
  ASSERT_EQ(ComputeSolarPosition(dusk), 0);
  ASSERT_LT(dusk.e0, -(0.26667 + 0.5667));
  ASSERT_GT(dusk.e0, -(0.26667 + 5.0));
  EXPECT_EQ(dusk.del_e, 0.0);
  EXPECT_EQ(dusk.zenith, 90.0 - dusk.e0);

  // A larger horizon refraction moves the cutoff below the sun: the same
  // instant is now refracted, and nothing else changes.
  SolarPositionRecord refracted = dusk;
  refracted.atmos_refract = 5.0;
  ASSERT_EQ(ComputeSolarPosition(refracted), 0);
  EXPECT_EQ(refracted.e0, dusk.e0);
  EXPECT_GT(refracted.del_e, 0.0);
  EXPECT_EQ(refracted.zenith, 90.0 - (refracted.e0 + refracted.del_e));

  // Local midnight: far below, no refraction either.
  SolarPositionRecord midnight = ReferenceRecord();
  midnight.hour = 0;
  midnight.minute = 0;
  midnight.second = 0;
  ASSERT_EQ(ComputeSolarPosition(midnight), 0);
  EXPECT_EQ(midnight.del_e, 0.0);
  EXPECT_EQ(midnight.zenith, 90.0 - midnight.e0);
}

}  // namespace
}  // namespace zenora::solar
