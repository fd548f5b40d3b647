// Colour mapping for any value, bounds and ramp, NaN included: every
// channel lies in 0..255, and the array form agrees with the single one.

#include <zenora/Zenora_C.h>

#include <vector>

#include "fuzz_input.h"

using zenora::fuzz::Check;
using zenora::fuzz::NextDouble;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const double first = NextDouble(input);
  const double second = NextDouble(input);
  const int32_t ramp = input.ConsumeBool() ? input.ConsumeIntegralInRange<int32_t>(0, 2)
                                           : input.ConsumeIntegral<int32_t>();
  const int count = input.ConsumeIntegralInRange<int>(1, 16);
  std::vector<double> values(static_cast<size_t>(count));
  for (double& value : values) value = NextDouble(input);
  std::vector<int32_t> red(values.size(), -1), green(values.size(), -1), blue(values.size(), -1);
  NumbersToRGB(values.data(), count, first, second, ramp, red.data(), green.data(), blue.data());
  for (size_t i = 0; i < values.size(); ++i) {
    int32_t r = -1, g = -1, b = -1;
    NumberToRGB(values[i], first, second, ramp, &r, &g, &b);
    for (const int32_t channel : {r, g, b}) Check(channel >= 0 && channel <= 255, "a channel lies in 0..255");
    Check(r == red[i] && g == green[i] && b == blue[i], "the array form maps each value as the single one");
  }
  return 0;
}
