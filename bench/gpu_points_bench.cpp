// Throughput of the GPU point sunshine back-end on the CPU stand-in on 1, 2
// and all cores, beside a single-threaded loop over the CPU library's
// RayMesh_Point3d on the same scene. Items are point x step x triangle.
//
// The stand-in fixes its worker count at the first launch (from
// ZENORA_STANDIN_WORKERS), so one run measures the CPU loop itself and then
// starts itself once per core count with that variable set. Setting the
// variable yourself measures the back-end with that count only. The child
// also restricts itself to that many cores: the stand-in's host thread runs
// blocks beside its workers, so a worker count alone does not bound the cores.

#include <benchmark/benchmark.h>

#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <zenora/Zenora_CPU.h>
#include <zenora/Zenora_GPU_RMP.h>
#include <zenora/cuda_standin_testing.h>

extern char** environ;

namespace {

constexpr const char* kWorkersVariable = "ZENORA_STANDIN_WORKERS";
constexpr double kHalfLength = 100.0;
// 120 blocks of 512 points: eight per core of a 15-core machine, so uneven
// blocks even out.
constexpr int kPointCount = 61440;
constexpr int kRayCount = 24;
constexpr int kTriangleCount = 64;

// Keeps this process (and the threads it starts later) on its first
// `cores` allowed CPUs.
void RestrictToCores(unsigned cores) {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0) {
    return;
  }
  cpu_set_t chosen;
  CPU_ZERO(&chosen);
  unsigned taken = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE && taken < cores; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) {
      CPU_SET(cpu, &chosen);
      ++taken;
    }
  }
  sched_setaffinity(0, sizeof(chosen), &chosen);
}

unsigned AllowedCores() {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0) {
    return std::thread::hardware_concurrency() > 0 ? std::thread::hardware_concurrency() : 1;
  }
  return static_cast<unsigned>(CPU_COUNT(&allowed));
}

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
BENCHMARK(CpuLibraryLoop)
    ->Name("CpuLibrary/RayMesh_Point3d_loop")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

void GpuPointsStandIn(benchmark::State& state) {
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
  state.counters["workers"] = zenora::standin::WorkerCount();
  state.counters["cores"] = static_cast<double>(AllowedCores());
}
BENCHMARK(GpuPointsStandIn)
    ->Name("GpuPoints/RayMesh_Point3d_ComputingMode")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime();

// Runs this program again with the stand-in's worker count set; the child
// measures the back-end only.
int RunWithWorkers(char* program, int argc, char** argv, unsigned workers) {
  const std::string setting = std::string(kWorkersVariable) + "=" + std::to_string(workers);
  std::vector<char*> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    environment.push_back(*entry);
  }
  environment.push_back(const_cast<char*>(setting.c_str()));
  environment.push_back(nullptr);
  std::vector<char*> arguments(argv, argv + argc);
  arguments.push_back(nullptr);
  pid_t child = 0;
  if (posix_spawn(&child, program, nullptr, nullptr, arguments.data(), environment.data()) != 0) {
    return 1;
  }
  int status = 0;
  waitpid(child, &status, 0);
  return (WIFEXITED(status) && WEXITSTATUS(status) == 0) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // The original arguments go to each child; Initialize removes the ones it knows.
  std::vector<char*> originalArguments(argv, argv + argc);
  benchmark::Initialize(&argc, argv);
  if (const char* workers = std::getenv(kWorkersVariable)) {
    RestrictToCores(static_cast<unsigned>(std::strtoul(workers, nullptr, 10)));
    benchmark::RunSpecifiedBenchmarks("GpuPoints");
    benchmark::Shutdown();
    return 0;
  }
  // The parent launches no kernel, so the stand-in's pool is never fixed here.
  benchmark::RunSpecifiedBenchmarks("CpuLibrary");
  benchmark::Shutdown();
  const unsigned allCores = AllowedCores();
  char program[] = "/proc/self/exe";
  int failures = 0;
  for (unsigned workers : {1u, 2u, allCores}) {
    failures += RunWithWorkers(program, static_cast<int>(originalArguments.size()),
                               originalArguments.data(), workers);
  }
  return failures == 0 ? 0 : 1;
}
