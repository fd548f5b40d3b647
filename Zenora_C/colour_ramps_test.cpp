#include <zenora/Zenora_C.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

struct ColourCase {
  const char* name;
  double value;
  double firstBound;
  double secondBound;
  int32_t ramp;
  int32_t red, green, blue;
};

const ColourCase kColourCases[] = {
    {"A at lower bound", 0, 0, 100, 0, 28, 33, 63},
    {"A below range", -50, 0, 100, 0, 28, 33, 63},
    {"A at upper bound", 100, 0, 100, 0, 247, 255, 255},
    {"A above range", 1e9, 0, 100, 0, 247, 255, 255},
    {"A stop 0.25", 25, 0, 100, 0, 96, 112, 134},
    {"A stop 0.5", 50, 0, 100, 0, 178, 204, 219},
    {"A stop 0.75", 75, 0, 100, 0, 231, 255, 255},
    {"A between stops", 30, 0, 100, 0, 112, 130, 151},
    {"A swapped bounds", 30, 100, 0, 0, 112, 130, 151},
    {"B 12.5", 12.5, 0, 100, 1, 95, 31, 223},
    {"B 60", 60, 0, 100, 1, 208, 50, 0},
    {"C 60 selector 2", 60, 0, 100, 2, 231, 232, 132},
    {"C 60 selector 7", 60, 0, 100, 7, 231, 232, 132},
    {"C 60 selector -1", 60, 0, 100, -1, 231, 232, 132},
    {"C 90", 90, 0, 100, 2, 122, 149, 183},
    {"C swapped bounds", 90, 100, 0, 2, 122, 149, 183},
    {"equal bounds read the fraction", 0.6, 5, 5, 0, 199, 224, 233},
    {"equal bounds clamp to 1", 7, 5, 5, 1, 255, 244, 84},
    {"infinite upper bound", 1e300, 0, kInf, 0, 28, 33, 63},
    // A NaN fraction shows as the ramp's first stop.
    {"NaN value", NAN, 0, 100, 1, 0, 0, 191},
    {"NaN bound", 50, NAN, 100, 2, 234, 38, 0},
    {"both bounds infinite", 50, -kInf, kInf, 0, 28, 33, 63},
    {"infinite value on infinite bound", kInf, 0, kInf, 1, 0, 0, 191},
};

TEST(NumberToRGB, ColourTable) {
  for (const ColourCase& c : kColourCases) {
    SCOPED_TRACE(c.name);
    int32_t red = -1, green = -1, blue = -1;
    NumberToRGB(c.value, c.firstBound, c.secondBound, c.ramp, &red, &green, &blue);
    EXPECT_EQ(red, c.red);
    EXPECT_EQ(green, c.green);
    EXPECT_EQ(blue, c.blue);
  }
}

TEST(NumberToRGB, ChannelsStayInRangeOverASweep) {
  for (int32_t ramp = 0; ramp < 3; ++ramp) {
    for (int step = -10; step <= 1010; ++step) {
      const double value = step / 10.0;
      int32_t channels[3] = {-1, -1, -1};
      NumberToRGB(value, 0.0, 100.0, ramp, &channels[0], &channels[1], &channels[2]);
      for (int32_t channel : channels) {
        ASSERT_GE(channel, 0) << "ramp " << ramp << " value " << value;
        ASSERT_LE(channel, 255) << "ramp " << ramp << " value " << value;
      }
    }
  }
}

TEST(NumbersToRGB, MapsEachValueLikeNumberToRGB) {
  const double values[] = {0, 12.5, 30, 60, 90, 100, NAN};
  constexpr int32_t kCount = 7;
  for (int32_t ramp : {0, 1, 5}) {
    SCOPED_TRACE(ramp);
    int32_t red[kCount + 1], green[kCount + 1], blue[kCount + 1];
    red[kCount] = green[kCount] = blue[kCount] = -7;  // guard past the end
    NumbersToRGB(values, kCount, 100.0, 0.0, ramp, red, green, blue);
    for (int32_t i = 0; i < kCount; ++i) {
      int32_t r, g, b;
      NumberToRGB(values[i], 100.0, 0.0, ramp, &r, &g, &b);
      EXPECT_EQ(red[i], r) << i;
      EXPECT_EQ(green[i], g) << i;
      EXPECT_EQ(blue[i], b) << i;
    }
    EXPECT_EQ(red[kCount], -7);
    EXPECT_EQ(green[kCount], -7);
    EXPECT_EQ(blue[kCount], -7);
  }
}

TEST(NumbersToRGB, NonPositiveCountWritesNothing) {
  const double values[] = {50};
  for (int32_t count : {0, -3}) {
    int32_t red = -1, green = -1, blue = -1;
    NumbersToRGB(values, count, 0, 100, 0, &red, &green, &blue);
    EXPECT_EQ(red, -1);
    EXPECT_EQ(green, -1);
    EXPECT_EQ(blue, -1);
  }
}

}  // namespace
