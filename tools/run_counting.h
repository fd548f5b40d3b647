#ifndef ZENORA_TOOLS_RUN_COUNTING_H
#define ZENORA_TOOLS_RUN_COUNTING_H

// Runs of consecutive lit steps within one day, counted the way the grid
// accumulation library counts them, so every mode and back-end agrees:
// a run of L lit steps that a shadow ends is worth L x step minutes; a run
// that reaches the day's last step is worth (L - 1) x step + the last step's
// minutes (it may be shorter); a run counts towards the valid total only
// when it has at least minRunSteps steps.

#include <cstddef>
#include <cstdint>

namespace zenora::tool {

struct RunRule {
  int minRunSteps = 0;
  int stepMinutes = 0;
  int lastStepMinutes = 0;
};

// Whole minutes of --min-run expressed in steps, rounded up: a run must last
// at least that long in nominal steps.
int MinRunSteps(int minRunMinutes, int stepMinutes);

struct DayRuns {
  int validMinutes = 0;
  int longestRunMinutes = 0;
};

// lit[k * stride] for k = 0 .. stepCount-1 tells whether step k was lit.
DayRuns CountDayRuns(const uint8_t* lit, size_t stride, int stepCount, const RunRule& rule);

}  // namespace zenora::tool

#endif
