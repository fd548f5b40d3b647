#ifndef ZENORA_ANALYSIS_RUN_COUNTING_H
#define ZENORA_ANALYSIS_RUN_COUNTING_H

// Runs of consecutive lit steps within one day. A run of L lit steps that a
// shadow ends is worth L x step minutes; a run that reaches the day's last
// step is worth (L - 1) x step + the last step's minutes (it may be
// shorter); a run counts towards the valid total only when its minutes
// reach minRunMinutes. The grid accumulation library counts whole steps
// instead (minRunSteps), which agrees except for a run that ends on a
// shortened last step.

#include <cstddef>
#include <cstdint>

namespace zenora::analysis {

struct RunRule {
  int minRunSteps = 0;  // for the grid accumulation library only
  int stepMinutes = 0;
  int lastStepMinutes = 0;
  int minRunMinutes = 0;
  bool longestOnly = false;  // only the day's longest run can be valid
};

// Whole minutes of --min-run expressed in steps, rounded up: the grid
// accumulation library's form of the rule.
int MinRunSteps(int minRunMinutes, int stepMinutes);

struct DayRuns {
  int validMinutes = 0;
  int longestRunMinutes = 0;
};

// lit[k * stride] for k = 0 .. stepCount-1 tells whether step k was lit.
DayRuns CountDayRuns(const uint8_t* lit, size_t stride, int stepCount, const RunRule& rule);

}  // namespace zenora::analysis

#endif
