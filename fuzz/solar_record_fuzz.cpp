// The solar record with arbitrary inputs: either a validation code (1..17)
// and the record untouched, or 0 and a result; with finite inputs the
// azimuth lies in [0, 360) degrees.

#include <cmath>
#include <cstring>

#include "fuzz_input.h"
#include "solar_position.h"

namespace {

using zenora::fuzz::Check;
using zenora::fuzz::NextDouble;
using zenora::solar::SolarPositionRecord;

// Mostly inside the accepted range, so that the computation is reached;
// sometimes any int or any double, so that every check is crossed.
int32_t NextInt(FuzzedDataProvider& input, int32_t low, int32_t high) {
  return input.ConsumeIntegralInRange<int>(0, 7) == 0 ? input.ConsumeIntegral<int32_t>()
                                                       : input.ConsumeIntegralInRange<int32_t>(low, high);
}

double NextReal(FuzzedDataProvider& input, double low, double high) {
  return input.ConsumeIntegralInRange<int>(0, 7) == 0 ? NextDouble(input)
                                                       : input.ConsumeFloatingPointInRange<double>(low, high);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  SolarPositionRecord record;
  std::memset(&record, 0x5A, sizeof record);  // padding and outputs: a known pattern
  record.year = NextInt(input, -2000, 6000);
  record.month = NextInt(input, 1, 12);
  record.day = NextInt(input, 1, 31);
  record.hour = NextInt(input, 0, 24);
  record.minute = NextInt(input, 0, 59);
  record.second = NextReal(input, 0, 59.999);
  record.delta_ut1 = NextReal(input, -0.999, 0.999);
  record.delta_t = NextReal(input, -8000, 8000);
  record.timezone = NextReal(input, -18, 18);
  record.longitude = NextReal(input, -180, 180);
  record.latitude = NextReal(input, -90, 90);
  record.elevation = NextReal(input, -6500000, 1e7);
  record.pressure = NextReal(input, 0, 5000);
  record.temperature = NextReal(input, -272.999, 6000);
  record.slope = NextReal(input, -360, 360);
  record.azm_rotation = NextReal(input, -360, 360);
  record.atmos_refract = NextReal(input, -5, 5);
  record.mode = NextInt(input, 0, 3);
  const bool finite = std::isfinite(record.second) && std::isfinite(record.delta_ut1) &&
                      std::isfinite(record.delta_t) && std::isfinite(record.timezone) &&
                      std::isfinite(record.longitude) && std::isfinite(record.latitude) &&
                      std::isfinite(record.elevation) && std::isfinite(record.pressure) &&
                      std::isfinite(record.temperature) && std::isfinite(record.slope) &&
                      std::isfinite(record.azm_rotation) && std::isfinite(record.atmos_refract);

  const SolarPositionRecord before = record;
  const int32_t validation = zenora::solar::ValidateSolarInputs(record);
  const int32_t code = zenora::solar::ComputeSolarPosition(record);
  Check(code == validation, "the computation returns the validation's code");
  Check(code >= 0 && code <= 17, "a code is 0..17");
  if (code != 0) {
    Check(std::memcmp(&record, &before, sizeof record) == 0, "a refused record is left as it was");
    return 0;
  }
  // The zenith has no range to check: the published refraction formula
  // grows without bound as the temperature nears -273 degrees (accepted),
  // so any zenith can come out. The azimuth is reduced to [0, 360).
  if (finite && !(record.azimuth >= 0 && record.azimuth < 360)) {
    std::fprintf(stderr, "azimuth %.17g\n", record.azimuth);
    zenora::fuzz::Fail("the azimuth lies in [0, 360) degrees");
  }
  return 0;
}
