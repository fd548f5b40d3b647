#include <zenora/analysis/time_steps.h>

#include <gtest/gtest.h>

namespace zenora::analysis {
namespace {

TEST(ParseDate, AcceptsRealDatesOnly) {
  struct Case {
    const char* text;
    bool valid;
  };
  const Case cases[] = {
      {"2026-12-21", true},  {"2024-02-29", true},  {"2023-02-29", false}, {"2026-04-31", false},
      {"2026-13-01", false}, {"2026-00-10", false}, {"2026-1-01", false},  {"2026/12/21", false},
      {"abcd-ef-gh", false}, {"6001-01-01", false}, {"0000-01-01", false}, {"2026-12-21x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CalendarDate date;
    EXPECT_EQ(ParseDate(c.text, &date), c.valid);
  }
}

TEST(ParseDateRange, SingleDayOrOrderedInclusiveRange) {
  DateRange range;
  ASSERT_TRUE(ParseDateRange("2024-02-28..2024-03-01", &range));
  EXPECT_EQ(DaysOf(range).size(), 3u);  // leap day included
  EXPECT_EQ(DaysOf(range)[1], (CalendarDate{2024, 2, 29}));
  ASSERT_TRUE(ParseDateRange("2026-12-31..2027-01-01", &range));
  EXPECT_EQ(DaysOf(range).back(), (CalendarDate{2027, 1, 1}));
  ASSERT_TRUE(ParseDateRange("2026-06-21", &range));
  EXPECT_EQ(DaysOf(range).size(), 1u);
  EXPECT_FALSE(ParseDateRange("2026-12-22..2026-12-21", &range));
  EXPECT_FALSE(ParseDateRange("2026-12-22..", &range));
}

TEST(ParseClock, HoursAndMinutesWithEndOfDayForTheBandEnd) {
  struct Case {
    const char* text;
    bool endOfDayAllowed;
    int minute;  // -1 when rejected
  };
  const Case cases[] = {
      {"08:00", false, 480}, {"00:00", false, 0},  {"23:59", false, 1439}, {"24:00", true, 1440},
      {"24:00", false, -1},  {"24:01", true, -1},  {"23:60", false, -1},   {"8:00", false, -1},
      {"12:3x", false, -1},  {"1200", false, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int minute = -1;
    EXPECT_EQ(ParseClock(c.text, c.endOfDayAllowed, &minute), c.minute >= 0);
    if (c.minute >= 0) {
      EXPECT_EQ(minute, c.minute);
    }
  }
}

TEST(BandSteps, HalfOpenBandWithMidStepSamples) {
  struct Case {
    int from, to, step;
    int count, totalMinutes, lastMinutes, firstMiddleSecond, lastMiddleSecond;
  };
  const Case cases[] = {
      {480, 960, 60, 8, 480, 60, 8 * 3600 + 1800, 15 * 3600 + 1800},
      {480, 990, 60, 9, 510, 30, 8 * 3600 + 1800, 16 * 3600 + 900},
      {480, 495, 7, 3, 15, 1, 8 * 3600 + 210, 8 * 3600 + 14 * 60 + 30},
      {0, 1440, 1440, 1, 1440, 1440, 12 * 3600, 12 * 3600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << ".." << c.to << " step " << c.step);
    const std::vector<TimeStep> steps = BandSteps(c.from, c.to, c.step);
    ASSERT_EQ(static_cast<int>(steps.size()), c.count);
    int total = 0;
    for (const TimeStep& step : steps) total += step.minutes;
    EXPECT_EQ(total, c.totalMinutes);
    EXPECT_EQ(steps.back().minutes, c.lastMinutes);
    EXPECT_EQ(steps.front().MiddleSecond(), c.firstMiddleSecond);
    EXPECT_EQ(steps.back().MiddleSecond(), c.lastMiddleSecond);
  }
  EXPECT_TRUE(BandSteps(480, 960, 0).empty());
}

}  // namespace
}  // namespace zenora::analysis
