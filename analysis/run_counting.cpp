#include <zenora/analysis/run_counting.h>

#include <algorithm>

namespace zenora::analysis {

int MinRunSteps(int minRunMinutes, int stepMinutes) {
  if (minRunMinutes <= 0 || stepMinutes <= 0) return 0;
  return (minRunMinutes + stepMinutes - 1) / stepMinutes;
}

DayRuns CountDayRuns(const uint8_t* lit, size_t stride, int stepCount, const RunRule& rule) {
  DayRuns runs;
  int runSteps = 0;
  for (int k = 0; k < stepCount; ++k) {
    if (!lit[static_cast<size_t>(k) * stride]) {
      const int runMinutes = runSteps * rule.stepMinutes;
      if (runMinutes >= rule.minRunMinutes) runs.validMinutes += runMinutes;
      runs.longestRunMinutes = std::max(runs.longestRunMinutes, runMinutes);
      runSteps = 0;
      continue;
    }
    if (k == stepCount - 1) {
      const int runMinutes = runSteps * rule.stepMinutes + rule.lastStepMinutes;
      if (runMinutes >= rule.minRunMinutes) runs.validMinutes += runMinutes;
      runs.longestRunMinutes = std::max(runs.longestRunMinutes, runMinutes);
    }
    ++runSteps;
  }
  if (rule.longestOnly) {
    runs.validMinutes = runs.longestRunMinutes >= rule.minRunMinutes ? runs.longestRunMinutes : 0;
  }
  return runs;
}

}  // namespace zenora::analysis
