// Throughput of the GPU point sunshine back-end on the CPU stand-in with 1, 2
// and all cores running blocks, beside a single-threaded loop over the CPU
// library's RayMesh_Point3d on the same scene. Items are point x step x
// triangle; after the runs the back-end's rate over the CPU loop's is printed
// for each core count.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <zenora/Zenora_CPU.h>
#include <zenora/Zenora_GPU_RMP.h>
#include <zenora/cuda_standin_testing.h>

namespace {

constexpr double kHalfLength = 100.0;
// 120 blocks of 512 points: eight per core of a 15-core machine, so uneven
// blocks even out.
constexpr int kPointCount = 61440;
constexpr int kRayCount = 24;
constexpr int kTriangleCount = 64;

unsigned AllCores() { return std::max(1u, std::thread::hardware_concurrency()); }

struct Scene {
  std::vector<double> x1, y1, z1, x2, y2, z2, x3, y3, z3;
  std::vector<double> pointX, pointY, pointZ;
  std::vector<double> sunX, sunY, sunZ;
  std::vector<int32_t> minutes;
};

// Small obstacles over a 20 x 20 block up to 8 high, points below 4, sun at
// 5 to 85 degrees.
const Scene& BenchScene() {
  static const Scene scene = [] {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> across(-10.0, 10.0);
    std::uniform_real_distribution<double> offset(-3.0, 3.0);
    std::uniform_real_distribution<double> height(0.0, 8.0);
    std::uniform_real_distribution<double> pointHeight(0.0, 4.0);
    std::uniform_real_distribution<double> azimuth(0.0, 6.283185307179586);
    std::uniform_real_distribution<double> elevation(0.087, 1.484);
    Scene built;
    for (int triangle = 0; triangle < kTriangleCount; ++triangle) {
      const double cx = across(random), cy = across(random), cz = height(random);
      built.x1.push_back(cx + offset(random));
      built.y1.push_back(cy + offset(random));
      built.z1.push_back(cz + offset(random));
      built.x2.push_back(cx + offset(random));
      built.y2.push_back(cy + offset(random));
      built.z2.push_back(cz + offset(random));
      built.x3.push_back(cx + offset(random));
      built.y3.push_back(cy + offset(random));
      built.z3.push_back(cz + offset(random));
    }
    for (int point = 0; point < kPointCount; ++point) {
      built.pointX.push_back(across(random));
      built.pointY.push_back(across(random));
      built.pointZ.push_back(pointHeight(random));
    }
    for (int step = 0; step < kRayCount; ++step) {
      const double up = elevation(random);
      const double around = azimuth(random);
      built.sunX.push_back(std::cos(up) * std::cos(around));
      built.sunY.push_back(std::cos(up) * std::sin(around));
      built.sunZ.push_back(std::sin(up));
      built.minutes.push_back(60);
    }
    return built;
  }();
  return scene;
}

void SetItems(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kPointCount) * kRayCount *
                          kTriangleCount);
}

void CpuLibraryLoop(benchmark::State& state) {
  const Scene& scene = BenchScene();
  std::vector<int32_t> minutes(kPointCount);
  for (auto _ : state) {
    for (int point = 0; point < kPointCount; ++point) {
      int32_t sum = 0;
      for (int step = 0; step < kRayCount; ++step) {
        unsigned char blocked = 0;
        RayMesh_Point3d(0, kHalfLength, kTriangleCount, scene.x1.data(), scene.y1.data(),
                        scene.z1.data(), scene.x2.data(), scene.y2.data(), scene.z2.data(),
                        scene.x3.data(), scene.y3.data(), scene.z3.data(), scene.pointX[point],
                        scene.pointY[point], scene.pointZ[point], scene.sunX[step],
                        scene.sunY[step], scene.sunZ[step], &blocked);
        sum += blocked ? 0 : scene.minutes[step];
      }
      minutes[point] = sum;
    }
    benchmark::DoNotOptimize(minutes.data());
    benchmark::ClobberMemory();
  }
  SetItems(state);
}

// range(0): threads that run blocks, the host thread included.
void GpuPointsStandIn(benchmark::State& state) {
  zenora::standin::SetWorkerCount(static_cast<unsigned>(state.range(0)));
  const Scene& scene = BenchScene();
  const int device = GPU_DeviceValid();
  RayMesh_Point3d_SetParametrization(
      device, kPointCount, kHalfLength, kTriangleCount, scene.x1.data(), scene.y1.data(),
      scene.z1.data(), scene.x2.data(), scene.y2.data(), scene.z2.data(), scene.x3.data(),
      scene.y3.data(), scene.z3.data(), scene.pointX.data(), scene.pointY.data(),
      scene.pointZ.data(), scene.sunX.data(), scene.sunY.data(), scene.sunZ.data(),
      scene.minutes.data(), kRayCount);
  std::vector<int32_t> minutes(kPointCount);
  std::vector<int32_t> marks(static_cast<size_t>(kPointCount) * kRayCount);
  for (auto _ : state) {
    RayMesh_Point3d_ComputingMode(device, 0, kPointCount, minutes.data(), marks.data());
    benchmark::DoNotOptimize(minutes.data());
    benchmark::ClobberMemory();
  }
  RayMesh_Point3d_FreeParametrization(device);
  SetItems(state);
  state.counters["cores"] = zenora::standin::WorkerCount();
}

// Keeps each run's items per second, by core count for the back-end, so main
// can print the ratios.
class RateReporter : public benchmark::ConsoleReporter {
 public:
  // Colour only on a terminal, as the library's own console output does.
  RateReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const auto items = run.counters.find("items_per_second");
      if (run.run_type != Run::RT_Iteration || run.error_occurred || items == run.counters.end()) {
        continue;
      }
      const auto cores = run.counters.find("cores");
      if (cores == run.counters.end()) {
        cpuLoopRate = items->second.value;
      } else {
        standInRates[static_cast<unsigned>(cores->second.value)] = items->second.value;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double cpuLoopRate = 0.0;
  std::map<unsigned, double> standInRates;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("CpuLibrary/RayMesh_Point3d_loop", CpuLibraryLoop)
      ->Unit(benchmark::kMillisecond)
      ->MinTime(2.0);
  auto* standInRuns = benchmark::RegisterBenchmark("GpuPoints/RayMesh_Point3d_ComputingMode", GpuPointsStandIn)
                          ->ArgName("cores")
                          ->Unit(benchmark::kMillisecond)
                          ->MinTime(2.0)
                          ->UseRealTime();
  standInRuns->Arg(1)->Arg(2);
  if (AllCores() > 2) {
    standInRuns->Arg(AllCores());
  }
  benchmark::Initialize(&argc, argv);
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  if (reporter.cpuLoopRate > 0.0 && !reporter.standInRates.empty()) {
    std::printf("\nStand-in back-end over the single-threaded CPU loop:\n");
    for (const auto& [cores, rate] : reporter.standInRates) {
      std::printf("  %3u cores: %.2fx\n", cores, rate / reporter.cpuLoopRate);
    }
  }
  return 0;
}
