#ifndef ZENORA_ANALYSIS_TIME_STEPS_H
#define ZENORA_ANALYSIS_TIME_STEPS_H

// Dates, clock times, durations and the daily time band of an analysis.
//
// Time-step convention: the band [from, to) of each day is cut into steps
// [t, t + step); the last one ends at `to` and may be shorter. A step is
// worth its own length in minutes, and the sun is taken at its middle, so a
// result never leans half a step early or late.

#include <string>
#include <string_view>
#include <vector>

namespace zenora::analysis {

struct CalendarDate {
  int year = 0;
  int month = 0;
  int day = 0;
  friend bool operator==(const CalendarDate&, const CalendarDate&) = default;
  friend auto operator<=>(const CalendarDate&, const CalendarDate&) = default;
};

struct DateRange {
  CalendarDate first;
  CalendarDate last;  // inclusive
};

// One step of the daily band, in minutes after local midnight.
struct TimeStep {
  int startMinute = 0;
  int minutes = 0;  // length; equals the step except possibly for the last
  // Seconds after midnight of the step's middle, where the sun is taken.
  int MiddleSecond() const { return startMinute * 60 + minutes * 30; }
};

// The parsers return false on malformed text or impossible values; the
// caller names the option in its message.
bool ParseDate(std::string_view text, CalendarDate* date);
// "YYYY-MM-DD" or "YYYY-MM-DD..YYYY-MM-DD" (inclusive, first <= last).
bool ParseDateRange(std::string_view text, DateRange* range);
// "HH:MM", 00:00 .. 23:59; allowEndOfDay also accepts 24:00.
bool ParseClock(std::string_view text, bool allowEndOfDay, int* minuteOfDay);

bool IsLeapYear(int year);
int DaysInMonth(int year, int month);
CalendarDate NextDay(CalendarDate date);
std::vector<CalendarDate> DaysOf(const DateRange& range);
std::string FormatDate(const CalendarDate& date);
std::string FormatClock(int minuteOfDay);

// The steps of [fromMinute, toMinute) at stepMinutes; empty when the band is
// empty or the step is not positive.
std::vector<TimeStep> BandSteps(int fromMinute, int toMinute, int stepMinutes);

}  // namespace zenora::analysis

#endif
