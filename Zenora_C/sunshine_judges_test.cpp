#include <zenora/Zenora_C.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

constexpr double kStart = 100.0;

TEST(MeshFaceCenterSunshineJudge, AddsOnceWhenTheShiftedIdIsListed) {
  struct Case {
    const char* name;
    std::vector<int32_t> ids;
    int32_t count;
    double expected;
  };
  const Case cases[] = {
      {"listed twice, added once", {7, 103, 103}, 3, kStart + 15.0},
      {"count 0", {7, 103, 103}, 0, kStart},
      {"count -1", {103}, -1, kStart},
      {"not listed", {7, 8}, 2, kStart},
      {"unshifted index does not count", {3}, 1, kStart},
      {"beyond count ignored", {7, 103}, 1, kStart},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double totals[5] = {kStart, kStart, kStart, kStart, kStart};
    MeshFaceCenterSunshineJudge(totals, 15.0, 3, 100, c.ids.data(), c.count);
    EXPECT_EQ(totals[3], c.expected);
    EXPECT_EQ(totals[2], kStart);
    EXPECT_EQ(totals[4], kStart);
  }
}

TEST(MeshFaceCenterSunshineJudge, IdentifierWrapsAt32Bits) {
  double totals[1] = {0.0};
  const int32_t ids[] = {std::numeric_limits<int32_t>::min()};
  MeshFaceCenterSunshineJudge(totals, 1.0, 0, std::numeric_limits<int32_t>::max(), ids, 1);
  EXPECT_EQ(totals[0], 0.0);
  // index 1 + INT32_MAX wraps to INT32_MIN.
  double wrapped[2] = {0.0, 0.0};
  MeshFaceCenterSunshineJudge(wrapped, 1.0, 1, std::numeric_limits<int32_t>::max(), ids, 1);
  EXPECT_EQ(wrapped[1], 1.0);
}

TEST(MeshVerticesSunshineJudge, AddsOnceWhenTheListsShareAnId) {
  struct Case {
    const char* name;
    std::vector<int32_t> own;
    int32_t ownCount;
    std::vector<int32_t> ids;
    int32_t count;
    double expected;
  };
  const Case cases[] = {
      {"two shared, added once", {4, 9, 12}, 3, {12, 9}, 2, kStart + 10.0},
      {"nothing shared", {4, 5}, 2, {6, 7}, 2, kStart},
      {"own count 0", {4, 9, 12}, 0, {12, 9}, 2, kStart},
      {"count 0", {4, 9, 12}, 3, {12, 9}, 0, kStart},
      {"shared only beyond own count", {4, 9}, 1, {9}, 1, kStart},
      {"miss id -1 matches nothing", {0, 1}, 2, {-1, -1}, 2, kStart},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double totals[3] = {kStart, kStart, kStart};
    MeshVerticesSunshineJudge(totals, 10.0, 1, c.own.data(), c.ownCount, c.ids.data(), c.count);
    EXPECT_EQ(totals[1], c.expected);
    EXPECT_EQ(totals[0], kStart);
    EXPECT_EQ(totals[2], kStart);
  }
}

TEST(PointsSunshineJudge, SubtractsForHitsBeforeThePointBeyondTheThreshold) {
  struct Case {
    const char* name;
    double t;
    double vx, vy, vz;
    double limit;
    double expected;
  };
  const Case cases[] = {
      {"25 from the point, threshold 10", 0.25, 0, 0, 100, 0.01, kStart - 5.0},
      {"25 from the point, threshold 30", 0.25, 0, 0, 100, 0.03, kStart},
      {"reversed vector, same distance", 0.25, 0, 0, -100, 0.01, kStart - 5.0},
      {"all components count", 0.25, -30, 40, 0, 0.0124, kStart - 5.0},  // D = 12.5
      {"exactly at threshold", 0.25, 0, 0, 100, 0.025, kStart},
      {"hit at the point", 0.5, 1e6, 1e6, 1e6, 0.0, kStart},
      {"hit beyond the point", 0.7, 1e6, 1e6, 1e6, 0.0, kStart},
      {"nothing hit", 1.0, 0, 0, 100, 0.0, kStart},
      {"NaN t", NAN, 0, 0, 100, 0.0, kStart},
      {"NaN vector", 0.25, NAN, 0, 100, 0.0, kStart},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double totals[2] = {kStart, kStart};
    PointsSunshineJudge(totals, 5.0, 1, c.t, c.vx, c.vy, c.vz, c.limit);
    EXPECT_EQ(totals[1], c.expected);
    EXPECT_EQ(totals[0], kStart);
  }
}

TEST(SimplyValuesAdditions, AddOneElement) {
  int32_t ints[3] = {1, 2, 3};
  SimplyValuesAdditionsResultInt(5, 2, ints);
  EXPECT_EQ(ints[0], 1);
  EXPECT_EQ(ints[1], 2);
  EXPECT_EQ(ints[2], 8);
  SimplyValuesAdditionsResultInt(1, 0, ints);
  EXPECT_EQ(ints[0], 2);

  int32_t top[1] = {std::numeric_limits<int32_t>::max()};
  SimplyValuesAdditionsResultInt(1, 0, top);
  EXPECT_EQ(top[0], std::numeric_limits<int32_t>::min());  // wraps, no trap

  double doubles[2] = {10.0, 20.0};
  SimplyValuesAdditionsResultDouble(-1.5, 0, doubles);
  EXPECT_EQ(doubles[0], 8.5);
  EXPECT_EQ(doubles[1], 20.0);
}

}  // namespace
