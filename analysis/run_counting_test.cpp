#include <zenora/analysis/run_counting.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zenora::analysis {
namespace {

// 'L' lit, 'S' shadow; 10-minute steps, the last one 5 minutes.
TEST(CountDayRuns, ARunIsValidWhenItsMinutesReachTheMinimum) {
  struct Case {
    const char* marks;
    int minRunMinutes;
    int valid;
    int longest;
  };
  const Case cases[] = {
      {"LLLSLL", 30, 30, 30},   // the run of 30 min counts, the last run of 15 does not
      {"LLLLLL", 30, 55, 55},   // 5 x 10 + 5 for the shorter last step
      {"SSSSSS", 30, 0, 0},
      {"LLSLLLL", 30, 35, 35},  // 3 x 10 + 5
      {"LLLLLS", 30, 50, 50},   // ended by shadow on the last step: no last-step minutes
      {"LSSL", 0, 15, 10},      // every run counts, the empty one between shadows adds 0
      {"L", 5, 5, 5},
      {"L", 10, 0, 5},          // one short last step is 5 minutes, not a 10-minute run
      {"SLL", 20, 0, 15},       // two steps, but 10 + 5 minutes
      {"SLL", 15, 15, 15},
      {"", 0, 0, 0},
  };
  const RunRule base{0, 10, 5, 0};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.marks);
    const std::string marks = c.marks;
    std::vector<uint8_t> lit;
    for (const char mark : marks) lit.push_back(mark == 'L' ? 1 : 0);
    RunRule rule = base;
    rule.minRunMinutes = c.minRunMinutes;
    const DayRuns runs = CountDayRuns(lit.data(), 1, static_cast<int>(lit.size()), rule);
    EXPECT_EQ(runs.validMinutes, c.valid);
    EXPECT_EQ(runs.longestRunMinutes, c.longest);
  }
}

// Only the day's longest run, when it reaches the minimum.
TEST(CountDayRuns, LongestRunOnly) {
  struct Case {
    const char* marks;
    int minRunMinutes;
    int valid;
  };
  const Case cases[] = {
      {"LLSLLLS", 20, 30},  // 20 + 30 under all runs
      {"LLSLLLS", 40, 0},   // the longest is 30
      {"LSLSL", 0, 10},
      {"SSSS", 0, 0},
      {"LLLSLL", 10, 30},   // 10 x 3; the last run is 10 + 5
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.marks);
    const std::string marks = c.marks;
    std::vector<uint8_t> lit;
    for (const char mark : marks) lit.push_back(mark == 'L' ? 1 : 0);
    RunRule rule{0, 10, 5, c.minRunMinutes};
    rule.longestOnly = true;
    EXPECT_EQ(CountDayRuns(lit.data(), 1, static_cast<int>(lit.size()), rule).validMinutes, c.valid);
  }
}

TEST(CountDayRuns, ReadsOneColumnOfAStepMajorTable) {
  // Two samples, four steps: sample 1 is lit at steps 1..3 only.
  const uint8_t lit[] = {1, 0, 1, 1, 0, 1, 1, 1};
  const RunRule rule{2, 10, 10, 20};
  EXPECT_EQ(CountDayRuns(lit + 1, 2, 4, rule).validMinutes, 30);
  EXPECT_EQ(CountDayRuns(lit + 0, 2, 4, rule).validMinutes, 20);
}

TEST(MinRunSteps, RoundsUpToWholeSteps) {
  EXPECT_EQ(MinRunSteps(0, 10), 0);
  EXPECT_EQ(MinRunSteps(25, 10), 3);
  EXPECT_EQ(MinRunSteps(30, 10), 3);
  EXPECT_EQ(MinRunSteps(5, 60), 1);
}

}  // namespace
}  // namespace zenora::analysis
