// The 32-bit wrap-around arithmetic at and across the ends of the range.
#include <zenora/wrapping.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

TEST(Wrapping, WrapsAcrossTheEndsOfTheRange) {
  struct Case {
    const char* name;
    std::int32_t (*operation)(std::int32_t, std::int32_t);
    std::int32_t a, b, expected;
  };
  const Case cases[] = {
      {"AddInRange", zenora::WrappingAdd, 40, -2, 38},
      {"AddPastMax", zenora::WrappingAdd, kMax, 1, kMin},
      {"AddPastMin", zenora::WrappingAdd, kMin, -1, kMax},
      {"SubtractInRange", zenora::WrappingSubtract, 5, 60, -55},
      {"SubtractPastMin", zenora::WrappingSubtract, kMin, 1, kMax},
      {"SubtractMinFromZero", zenora::WrappingSubtract, 0, kMin, kMin},
      {"MultiplyInRange", zenora::WrappingMultiply, -7, 6, -42},
      {"MultiplyPastMax", zenora::WrappingMultiply, 65536, 32768, kMin},
      // 128 cores x 40 GHz in kHz: the product's low 32 bits.
      {"MultiplyFarPastMax", zenora::WrappingMultiply, 128, 40000000, 825032704},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.operation(c.a, c.b), c.expected);
  }
}

}  // namespace
