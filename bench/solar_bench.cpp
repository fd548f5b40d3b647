// Sun-position throughput: the export the host calls once per time step,
// and the core in each of its modes.
#include <benchmark/benchmark.h>
#include <zenora/Zenora_C.h>

#include "solar_position.h"

namespace {

using zenora::solar::ComputeSolarPosition;
using zenora::solar::SolarMode;
using zenora::solar::SolarPositionRecord;

// A day of half-hour steps, so the sun moves between calls.
constexpr int kStepsPerDay = 48;

void BM_SunZenithAndAzimuth(benchmark::State& state) {
  int step = 0;
  for (auto _ : state) {
    double zenith = 0.0;
    double azimuth = 0.0;
    SunZenithAndAzimuth(2021, 12, 21, step / 2, (step % 2) * 30, 0, 8.0, 39.9, 116.4, &zenith,
                        &azimuth);
    benchmark::DoNotOptimize(zenith);
    benchmark::DoNotOptimize(azimuth);
    step = (step + 1) % kStepsPerDay;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SunZenithAndAzimuth);

void BM_ComputeSolarPosition(benchmark::State& state) {
  SolarPositionRecord site{};
  site.year = 2021;
  site.month = 12;
  site.day = 21;
  site.timezone = 8.0;
  site.longitude = 116.4;
  site.latitude = 39.9;
  site.delta_t = 67.0;
  site.pressure = 820.0;
  site.temperature = 11.0;
  site.slope = 30.0;
  site.azm_rotation = -10.0;
  site.atmos_refract = 0.5667;
  site.mode = static_cast<int32_t>(state.range(0));
  int step = 0;
  for (auto _ : state) {
    SolarPositionRecord record = site;
    record.hour = step / 2;
    record.minute = (step % 2) * 30;
    benchmark::DoNotOptimize(ComputeSolarPosition(record));
    benchmark::DoNotOptimize(record);
    step = (step + 1) % kStepsPerDay;
  }
  state.SetItemsProcessed(state.iterations());
  static const char* const kModeNames[] = {"ZenithAzimuth", "WithIncidence",
                                           "WithRiseTransitSet", "All"};
  state.SetLabel(kModeNames[state.range(0)]);
}
BENCHMARK(BM_ComputeSolarPosition)
    ->Arg(static_cast<int>(SolarMode::ZenithAzimuth))
    ->Arg(static_cast<int>(SolarMode::WithIncidence))
    ->Arg(static_cast<int>(SolarMode::WithRiseTransitSet))
    ->Arg(static_cast<int>(SolarMode::All));

}  // namespace

BENCHMARK_MAIN();
