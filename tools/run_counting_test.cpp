#include "run_counting.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zenora::tool {
namespace {

// 'L' lit, 'S' shadow; the rule of the grid accumulation library.
TEST(CountDayRuns, RunsCountedLikeTheGridAccumulation) {
  struct Case {
    const char* marks;
    int minRunSteps;
    int valid;
    int longest;
  };
  const Case cases[] = {
      {"LLLSLL", 3, 30, 30},   // the run of 3 counts, the last run of 2 does not
      {"LLLLLL", 3, 55, 55},   // 5 x 10 + 5 for the shorter last step
      {"SSSSSS", 3, 0, 0},
      {"LLSLLLL", 3, 35, 35},  // 3 x 10 + 5
      {"LLLLLS", 3, 50, 50},   // ended by shadow on the last step: no last-step minutes
      {"LSSL", 0, 15, 10},     // every run counts, the empty one between shadows adds 0
      {"L", 1, 5, 5},
      {"", 0, 0, 0},
  };
  const RunRule base{0, 10, 5};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.marks);
    const std::string marks = c.marks;
    std::vector<uint8_t> lit;
    for (const char mark : marks) lit.push_back(mark == 'L' ? 1 : 0);
    RunRule rule = base;
    rule.minRunSteps = c.minRunSteps;
    const DayRuns runs = CountDayRuns(lit.data(), 1, static_cast<int>(lit.size()), rule);
    EXPECT_EQ(runs.validMinutes, c.valid);
    EXPECT_EQ(runs.longestRunMinutes, c.longest);
  }
}

TEST(CountDayRuns, ReadsOneColumnOfAStepMajorTable) {
  // Two samples, four steps: sample 1 is lit at steps 1..3 only.
  const uint8_t lit[] = {1, 0, 1, 1, 0, 1, 1, 1};
  const RunRule rule{2, 10, 10};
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
}  // namespace zenora::tool
