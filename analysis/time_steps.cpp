#include <zenora/analysis/time_steps.h>

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace zenora::analysis {
namespace {

// Exactly `width` decimal digits at text[pos...].
bool ReadDigits(std::string_view text, size_t pos, size_t width, int* value) {
  if (pos + width > text.size()) return false;
  int result = 0;
  for (size_t i = pos; i < pos + width; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    result = result * 10 + (text[i] - '0');
  }
  *value = result;
  return true;
}

}  // namespace

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && IsLeapYear(year)) return 29;
  return kDays[month - 1];
}

bool ParseDate(std::string_view text, CalendarDate* date) {
  CalendarDate parsed;
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  if (!ReadDigits(text, 0, 4, &parsed.year) || !ReadDigits(text, 5, 2, &parsed.month) ||
      !ReadDigits(text, 8, 2, &parsed.day)) {
    return false;
  }
  // The solar position algorithm covers years up to 6000.
  if (parsed.year < 1 || parsed.year > 6000) return false;
  if (parsed.month < 1 || parsed.month > 12) return false;
  if (parsed.day < 1 || parsed.day > DaysInMonth(parsed.year, parsed.month)) return false;
  *date = parsed;
  return true;
}

bool ParseDateRange(std::string_view text, DateRange* range) {
  const size_t separator = text.find("..");
  DateRange parsed;
  if (separator == std::string_view::npos) {
    if (!ParseDate(text, &parsed.first)) return false;
    parsed.last = parsed.first;
  } else {
    if (!ParseDate(text.substr(0, separator), &parsed.first) ||
        !ParseDate(text.substr(separator + 2), &parsed.last)) {
      return false;
    }
    if (parsed.last < parsed.first) return false;
  }
  *range = parsed;
  return true;
}

bool ParseClock(std::string_view text, bool allowEndOfDay, int* minuteOfDay) {
  int hour = 0;
  int minute = 0;
  if (text.size() != 5 || text[2] != ':') return false;
  if (!ReadDigits(text, 0, 2, &hour) || !ReadDigits(text, 3, 2, &minute)) return false;
  if (minute > 59) return false;
  if (hour == 24 && minute == 0 && allowEndOfDay) {
    *minuteOfDay = 24 * 60;
    return true;
  }
  if (hour > 23) return false;
  *minuteOfDay = hour * 60 + minute;
  return true;
}

CalendarDate NextDay(CalendarDate date) {
  if (++date.day > DaysInMonth(date.year, date.month)) {
    date.day = 1;
    if (++date.month > 12) {
      date.month = 1;
      ++date.year;
    }
  }
  return date;
}

std::vector<CalendarDate> DaysOf(const DateRange& range) {
  std::vector<CalendarDate> days;
  for (CalendarDate date = range.first; date <= range.last; date = NextDay(date)) {
    days.push_back(date);
  }
  return days;
}

std::string FormatDate(const CalendarDate& date) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", date.year, date.month, date.day);
  return text;
}

std::string FormatClock(int minuteOfDay) {
  char text[24];
  std::snprintf(text, sizeof text, "%02d:%02d", minuteOfDay / 60, minuteOfDay % 60);
  return text;
}

std::vector<TimeStep> BandSteps(int fromMinute, int toMinute, int stepMinutes) {
  std::vector<TimeStep> steps;
  if (stepMinutes <= 0) return steps;
  for (int start = fromMinute; start < toMinute; start += stepMinutes) {
    steps.push_back({start, std::min(stepMinutes, toMinute - start)});
  }
  return steps;
}

}  // namespace zenora::analysis
