// The GPU back-ends: set-up, compute windows, free, with the libraries
// that this build has. Each library holds one scene at a time, so every
// set-up is paired with its free by a guard, also when an error unwinds.

#include <algorithm>
#include <stdexcept>

#include "analysis.h"

#if defined(ZENORA_TOOL_GPU_RMP)
#include <zenora/Zenora_GPU_RMP.h>
#endif
#if defined(ZENORA_TOOL_GPU_MFC)
#include <zenora/Zenora_GPU_MFC.h>
#endif
#if defined(ZENORA_TOOL_GPU_GRID)
#include <zenora/Zenora_GPU_GRID_AVM.h>
#include <zenora/Zenora_GPU_Point2D.h>
#endif

namespace zenora::tool {

bool GpuBackendBuilt(const char* mode) {
  const std::string name = mode;
#if defined(ZENORA_TOOL_GPU_GRID)
  if (name == "grid") return true;
#endif
#if defined(ZENORA_TOOL_GPU_RMP)
  if (name == "points") return true;
#endif
#if defined(ZENORA_TOOL_GPU_MFC)
  if (name == "faces") return true;
#endif
  return false;
}

#if defined(ZENORA_TOOL_GPU_GRID) || defined(ZENORA_TOOL_GPU_RMP) || defined(ZENORA_TOOL_GPU_MFC)
namespace {

class FreeOnExit {
 public:
  FreeOnExit(void (*freeScene)(int32_t), int device) : freeScene_(freeScene), device_(device) {}
  ~FreeOnExit() { freeScene_(device_); }
  FreeOnExit(const FreeOnExit&) = delete;
  FreeOnExit& operator=(const FreeOnExit&) = delete;

 private:
  void (*freeScene_)(int32_t);
  int device_;
};

int ChooseDevice() {
  const int device = GPU_DeviceValid();
  if (device < 0) throw BackendError("--backend gpu: no suitable GPU device");
  return device;
}

// The day's steps with the sun up, as parallel arrays for an upload.
struct DayRays {
  std::vector<int> stepIndex;
  std::vector<double> x, y, z;
  std::vector<int32_t> minutes;
  int Count() const { return static_cast<int>(stepIndex.size()); }
};

DayRays RaysOfDay(const SunSeries& series, int day) {
  DayRays rays;
  for (int k = 0; k < series.StepsPerDay(); ++k) {
    const SunStep& step = series.At(day, k);
    if (!step.aboveHorizon) continue;
    rays.stepIndex.push_back(k);
    rays.x.push_back(step.towardSun.x);
    rays.y.push_back(step.towardSun.y);
    rays.z.push_back(step.towardSun.z);
    rays.minutes.push_back(series.daySteps[static_cast<size_t>(k)].minutes);
  }
  return rays;
}

// Points per compute window: small enough for a progress line to move.
constexpr int kWindow = 4096;

}  // namespace
#endif

std::vector<int> GridOnGpu([[maybe_unused]] const TriangleSoup& clipped,
                           [[maybe_unused]] const GridSpec& grid,
                           [[maybe_unused]] const SunSeries& series,
                           [[maybe_unused]] const RunRule& rule,
                           [[maybe_unused]] const ExecOptions& exec,
                           [[maybe_unused]] const DaySink& sink) {
#if defined(ZENORA_TOOL_GPU_GRID)
  const int device = ChooseDevice();
  const int pointCount = grid.Count();
  const int triangleCount = clipped.Count();
  const PointSet points = GridSamples(grid);
  const int stepsPerDay = series.StepsPerDay();

  int aboveMinutes = 0;
  std::vector<int32_t> minutes(static_cast<size_t>(pointCount), 0);
  RayMesh_Point2D_SetParametrization(device, triangleCount, clipped.v1x.data(), clipped.v1y.data(),
                                     clipped.v1z.data(), clipped.v2x.data(), clipped.v2y.data(),
                                     clipped.v2z.data(), clipped.v3x.data(), clipped.v3y.data(),
                                     clipped.v3z.data(), pointCount, points.x.data(),
                                     points.y.data());
  FreeOnExit freeProjection(RayMesh_Point2D_FreeParametrization, device);

  if (exec.progress != nullptr) exec.progress->Start("steps", series.StepsAboveHorizon());
  for (int day = 0; day < static_cast<int>(series.days.size()); ++day) {
    // The marks go straight into the rows of a whole day: the rows of steps
    // with the sun down stay -1, so for the accumulation runs end at night.
    std::vector<int32_t> dayMarks(static_cast<size_t>(stepsPerDay) * pointCount, -1);
    std::vector<double> sunX(static_cast<size_t>(stepsPerDay)), sunY(sunX.size()), sunZ(sunX.size());
    std::vector<int32_t> stepMinutes(sunX.size());
    for (int k = 0; k < stepsPerDay; ++k) {
      const Vector3 towardSun = series.At(day, k).towardSun;
      sunX[static_cast<size_t>(k)] = towardSun.x;
      sunY[static_cast<size_t>(k)] = towardSun.y;
      sunZ[static_cast<size_t>(k)] = towardSun.z;
      stepMinutes[static_cast<size_t>(k)] = series.daySteps[static_cast<size_t>(k)].minutes;
    }
    for (int k = 0; k < stepsPerDay; ++k) {
      if (!series.At(day, k).aboveHorizon) continue;
      aboveMinutes += stepMinutes[static_cast<size_t>(k)];
      // One window per step: only the steps with the sun up are projected.
      RayMesh_Point2D_ComputingMode(device, grid.height, k, k + 1, sunX.data(), sunY.data(),
                                    sunZ.data(), stepMinutes.data(), triangleCount, pointCount,
                                    minutes.data(), dayMarks.data());
      if (exec.progress != nullptr) exec.progress->Advance(1);
    }
    std::vector<uint8_t> lit(dayMarks.size());
    for (size_t i = 0; i < dayMarks.size(); ++i) lit[i] = dayMarks[i] == 0 ? 1 : 0;

    const int32_t parameters[7] = {0, 0, rule.minRunSteps, rule.stepMinutes, rule.lastStepMinutes,
                                   pointCount, stepsPerDay};
    std::vector<int32_t> valid(static_cast<size_t>(pointCount), 0);
    RayMesh_GRID_AVM_SetParametrization(device, parameters, 7, dayMarks.data(),
                                        static_cast<int32_t>(dayMarks.size()), pointCount);
    {
      FreeOnExit freeAccumulation(RayMesh_GRID_AVM_FreeParametrization, device);
      for (int start = 0; start < pointCount; start += kWindow) {
        RayMesh_GRID_AVM(device, start, std::min(pointCount, start + kWindow), valid.data());
      }
    }
    sink(day, lit, valid.data());
  }
  if (exec.progress != nullptr) exec.progress->Finish();
  // The library's totals start at 0 and lose the minutes of shaded steps.
  for (int32_t& total : minutes) total += aboveMinutes;
  return minutes;
#else
  throw BackendError("--backend gpu: the GPU back-end for grid mode is not built into this program");
#endif
}

std::vector<int> PointsOnGpu([[maybe_unused]] const TriangleSoup& soup,
                             [[maybe_unused]] const std::vector<double>& halfLengths,
                             [[maybe_unused]] const PointSet& points,
                             [[maybe_unused]] const SunSeries& series,
                             [[maybe_unused]] const ExecOptions& exec,
                             [[maybe_unused]] const DaySink& sink) {
#if defined(ZENORA_TOOL_GPU_RMP)
  const int device = ChooseDevice();
  const int pointCount = points.Count();
  const int stepsPerDay = series.StepsPerDay();
  const int levels = static_cast<int>(halfLengths.size());
  std::vector<int> minutes(static_cast<size_t>(pointCount), 0);
  if (exec.progress != nullptr) {
    exec.progress->Start("sample-days", static_cast<long long>(pointCount) * series.days.size());
  }
  for (int day = 0; day < static_cast<int>(series.days.size()); ++day) {
    const DayRays rays = RaysOfDay(series, day);
    std::vector<uint8_t> lit(static_cast<size_t>(stepsPerDay) * pointCount, 0);
    // The marks of a chunk hold chunk x rays entries: chunks bound the memory.
    const int chunk = rays.Count() == 0 ? pointCount
                                        : std::max(1, std::min(pointCount, (1 << 24) / rays.Count()));
    for (int first = 0; first < pointCount && rays.Count() > 0; first += chunk) {
      const int count = std::min(chunk, pointCount - first);
      // A ray is lit when no half-length finds it blocked.
      std::vector<uint8_t> litAtAll(static_cast<size_t>(count) * rays.Count(), 1);
      for (int level = 0; level < levels; ++level) {
        RayMesh_Point3d_SetParametrization(
            device, count, halfLengths[static_cast<size_t>(level)], soup.Count(), soup.v1x.data(),
            soup.v1y.data(), soup.v1z.data(), soup.v2x.data(), soup.v2y.data(), soup.v2z.data(),
            soup.v3x.data(), soup.v3y.data(), soup.v3z.data(), points.x.data() + first,
            points.y.data() + first, points.z.data() + first, rays.x.data(), rays.y.data(),
            rays.z.data(), rays.minutes.data(), rays.Count());
        FreeOnExit freeScene(RayMesh_Point3d_FreeParametrization, device);
        std::vector<int32_t> chunkMinutes(static_cast<size_t>(count), 0);
        std::vector<int32_t> marks(static_cast<size_t>(count) * rays.Count(), -1);
        for (int start = 0; start < count; start += kWindow) {
          const int end = std::min(count, start + kWindow);
          RayMesh_Point3d_ComputingMode(device, start, end, chunkMinutes.data(), marks.data());
          if (exec.progress != nullptr && level == levels - 1) exec.progress->Advance(end - start);
        }
        for (int i = 0; i < count; ++i) {
          int marked = 0;
          for (int ray = 0; ray < rays.Count(); ++ray) {
            const size_t index = static_cast<size_t>(i) * rays.Count() + ray;
            if (marks[index] == 0) {
              marked += rays.minutes[static_cast<size_t>(ray)];
            } else {
              litAtAll[index] = 0;
            }
          }
          if (marked != chunkMinutes[static_cast<size_t>(i)]) {
            throw std::logic_error("the GPU point back-end's minutes disagree with its marks");
          }
        }
      }
      for (int i = 0; i < count; ++i) {
        for (int ray = 0; ray < rays.Count(); ++ray) {
          if (litAtAll[static_cast<size_t>(i) * rays.Count() + ray] == 0) continue;
          lit[static_cast<size_t>(rays.stepIndex[static_cast<size_t>(ray)]) * pointCount + first + i] = 1;
          minutes[static_cast<size_t>(first + i)] += rays.minutes[static_cast<size_t>(ray)];
        }
      }
    }
    if (rays.Count() == 0 && exec.progress != nullptr) exec.progress->Advance(pointCount);
    sink(day, lit, nullptr);
  }
  if (exec.progress != nullptr) exec.progress->Finish();
  return minutes;
#else
  throw BackendError("--backend gpu: the GPU back-end for points mode is not built into this program");
#endif
}

std::vector<int> FacesOnGpu([[maybe_unused]] const TriangleSoup& soup,
                            [[maybe_unused]] double halfLength,
                            [[maybe_unused]] const FaceSamples& faces,
                            [[maybe_unused]] const SunSeries& series,
                            [[maybe_unused]] const ExecOptions& exec,
                            [[maybe_unused]] const DaySink& sink) {
#if defined(ZENORA_TOOL_GPU_MFC)
  const int device = ChooseDevice();
  const PointSet& centres = faces.centres;
  const int faceCount = centres.Count();
  const int stepsPerDay = series.StepsPerDay();
  std::vector<int> minutes(static_cast<size_t>(faceCount), 0);
  // The face back-end returns only sums of step minutes. Weighting the steps
  // of a batch by distinct powers of two makes each sum a bit mask of the
  // lit steps, which the run counting needs; 31 weights fit a 32-bit sum.
  constexpr int kBatch = 31;
  if (exec.progress != nullptr) {
    exec.progress->Start("sample-days", static_cast<long long>(faceCount) * series.days.size());
  }
  for (int day = 0; day < static_cast<int>(series.days.size()); ++day) {
    const DayRays rays = RaysOfDay(series, day);
    std::vector<uint8_t> lit(static_cast<size_t>(stepsPerDay) * faceCount, 0);
    for (int firstRay = 0; firstRay < rays.Count(); firstRay += kBatch) {
      const int batch = std::min(kBatch, rays.Count() - firstRay);
      std::vector<int32_t> weights(static_cast<size_t>(batch));
      for (int j = 0; j < batch; ++j) weights[static_cast<size_t>(j)] = int32_t{1} << j;
      RayMesh_MeshFaceCenter_SetParametrization(
          device, faceCount, faces.ownTriangle.data(), halfLength, soup.Count(), soup.v1x.data(),
          soup.v1y.data(), soup.v1z.data(), soup.v2x.data(), soup.v2y.data(), soup.v2z.data(),
          soup.v3x.data(), soup.v3y.data(), soup.v3z.data(), centres.x.data(), centres.y.data(),
          centres.z.data(), rays.x.data() + firstRay, rays.y.data() + firstRay,
          rays.z.data() + firstRay, weights.data(), batch);
      FreeOnExit freeScene(RayMesh_MeshFaceCenter_FreeParametrization, device);
      std::vector<int32_t> litMask(static_cast<size_t>(faceCount), 0);
      for (int start = 0; start < faceCount; start += kWindow) {
        RayMesh_MeshFaceCenter_ComputingMode(device, start, std::min(faceCount, start + kWindow),
                                             litMask.data());
      }
      for (int face = 0; face < faceCount; ++face) {
        for (int j = 0; j < batch; ++j) {
          if ((litMask[static_cast<size_t>(face)] >> j) & 1) {
            const int ray = firstRay + j;
            lit[static_cast<size_t>(rays.stepIndex[static_cast<size_t>(ray)]) * faceCount + face] = 1;
            minutes[static_cast<size_t>(face)] += rays.minutes[static_cast<size_t>(ray)];
          }
        }
      }
    }
    if (exec.progress != nullptr) exec.progress->Advance(faceCount);
    sink(day, lit, nullptr);
  }
  if (exec.progress != nullptr) exec.progress->Finish();
  return minutes;
#else
  throw BackendError("--backend gpu: the GPU back-end for faces mode is not built into this program");
#endif
}

}  // namespace zenora::tool
