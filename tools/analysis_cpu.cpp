// The CPU back-end: Zenora_CPU one sample and one step per call, the host
// spreading samples over threads (the library starts none itself).

#include <zenora/Zenora_C.h>
#include <zenora/Zenora_CPU.h>

#include "analysis.h"

namespace zenora::tool {
namespace {

std::vector<int> AboveHorizonSteps(const SunSeries& series, int day) {
  std::vector<int> steps;
  for (int k = 0; k < series.StepsPerDay(); ++k) {
    if (series.At(day, k).aboveHorizon) steps.push_back(k);
  }
  return steps;
}

void StartProgress(const ExecOptions& exec, const char* unit, long long total) {
  if (exec.progress != nullptr) exec.progress->Start(unit, total);
}
void AdvanceProgress(const ExecOptions& exec, long long done) {
  if (exec.progress != nullptr) exec.progress->Advance(done);
}
void FinishProgress(const ExecOptions& exec) {
  if (exec.progress != nullptr) exec.progress->Finish();
}

// One ray test per sample and step; blockedTest(sample, towardSun) wraps
// the library call of the mode.
template <typename BlockedTest>
std::vector<int> RayTestsOnCpu(int sampleCount, const SunSeries& series, const ExecOptions& exec,
                               const DaySink& sink, const BlockedTest& blockedTest) {
  std::vector<int32_t> minutes(static_cast<size_t>(sampleCount), 0);
  const int dayCount = static_cast<int>(series.days.size());
  StartProgress(exec, "sample-days", static_cast<long long>(sampleCount) * dayCount);
  for (int day = 0; day < dayCount; ++day) {
    std::vector<uint8_t> lit(static_cast<size_t>(series.StepsPerDay()) * sampleCount, 0);
    const std::vector<int> above = AboveHorizonSteps(series, day);
    ParallelFor(sampleCount, exec.threads, [&](int begin, int end) {
      for (int sample = begin; sample < end; ++sample) {
        for (const int k : above) {
          if (blockedTest(sample, series.At(day, k).towardSun)) continue;
          lit[static_cast<size_t>(k) * sampleCount + sample] = 1;
          SimplyValuesAdditionsResultInt(series.daySteps[static_cast<size_t>(k)].minutes, sample,
                                         minutes.data());
        }
        AdvanceProgress(exec, 1);
      }
    });
    sink(day, lit, nullptr);
  }
  FinishProgress(exec);
  return minutes;
}

}  // namespace

std::vector<int> GridOnCpu(const TriangleSoup& clipped, const GridSpec& grid,
                           const SunSeries& series, const ExecOptions& exec, const DaySink& sink) {
  const int pointCount = grid.Count();
  const PointSet points = GridSamples(grid);
  const int triangleCount = clipped.Count();
  std::vector<double> p1x(triangleCount), p1y(triangleCount), p1z(triangleCount),
      p2x(triangleCount), p2y(triangleCount), p2z(triangleCount), p3x(triangleCount),
      p3y(triangleCount), p3z(triangleCount);

  // Totals start at every minute the sun is up; the judgement takes off the
  // minutes of each step that finds a point in shadow.
  int aboveMinutes = 0;
  for (int day = 0; day < static_cast<int>(series.days.size()); ++day) {
    for (int k = 0; k < series.StepsPerDay(); ++k) {
      if (series.At(day, k).aboveHorizon) aboveMinutes += series.daySteps[static_cast<size_t>(k)].minutes;
    }
  }
  std::vector<int32_t> minutes(static_cast<size_t>(pointCount), aboveMinutes);
  std::vector<int32_t> shadowFlags(static_cast<size_t>(pointCount));

  StartProgress(exec, "steps", series.StepsAboveHorizon());
  for (int day = 0; day < static_cast<int>(series.days.size()); ++day) {
    std::vector<uint8_t> lit(static_cast<size_t>(series.StepsPerDay()) * pointCount, 0);
    for (const int k : AboveHorizonSteps(series, day)) {
      const Vector3 towardSun = series.At(day, k).towardSun;
      ProjectionTriangelToPlane(0, triangleCount, grid.height, 0, clipped.v1x.data(),
                                clipped.v1y.data(), clipped.v1z.data(), clipped.v2x.data(),
                                clipped.v2y.data(), clipped.v2z.data(), clipped.v3x.data(),
                                clipped.v3y.data(), clipped.v3z.data(), towardSun.x, towardSun.y,
                                towardSun.z, p1x.data(), p1y.data(), p1z.data(), p2x.data(),
                                p2y.data(), p2z.data(), p3x.data(), p3y.data(), p3z.data());
      std::fill(shadowFlags.begin(), shadowFlags.end(), 0);
      const int stepMinutes = series.daySteps[static_cast<size_t>(k)].minutes;
      ParallelFor(pointCount, exec.threads, [&](int begin, int end) {
        JudgePointIsInTriangle(begin, end, points.x.data(), points.y.data(), points.z.data(),
                               triangleCount, p1x.data(), p1y.data(), p1z.data(), p2x.data(),
                               p2y.data(), p2z.data(), p3x.data(), p3y.data(), p3z.data(),
                               stepMinutes, minutes.data(), shadowFlags.data());
      });
      uint8_t* row = lit.data() + static_cast<size_t>(k) * pointCount;
      for (int i = 0; i < pointCount; ++i) row[i] = shadowFlags[static_cast<size_t>(i)] == 0 ? 1 : 0;
      AdvanceProgress(exec, 1);
    }
    sink(day, lit, nullptr);
  }
  FinishProgress(exec);
  return minutes;
}

std::vector<int> PointsOnCpu(const TriangleSoup& soup, const std::vector<double>& halfLengths,
                             const PointSet& points, const SunSeries& series,
                             const ExecOptions& exec, const DaySink& sink) {
  return RayTestsOnCpu(points.Count(), series, exec, sink, [&](int sample, const Vector3& towardSun) {
    for (const double halfLength : halfLengths) {
      unsigned char blocked = 0;
      RayMesh_Point3d(0, halfLength, soup.Count(), soup.v1x.data(), soup.v1y.data(),
                      soup.v1z.data(), soup.v2x.data(), soup.v2y.data(), soup.v2z.data(),
                      soup.v3x.data(), soup.v3y.data(), soup.v3z.data(), points.x[sample],
                      points.y[sample], points.z[sample], towardSun.x, towardSun.y, towardSun.z,
                      &blocked);
      if (blocked != 0) return true;
    }
    return false;
  });
}

std::vector<int> FacesOnCpu(const TriangleSoup& soup, double halfLength, const FaceSamples& faces,
                            const SunSeries& series, const ExecOptions& exec, const DaySink& sink) {
  const PointSet& centres = faces.centres;
  return RayTestsOnCpu(centres.Count(), series, exec, sink, [&](int sample, const Vector3& towardSun) {
    unsigned char blocked = 0;
    RayMesh_MeshFaceCenter(halfLength, faces.ownTriangle[sample], soup.Count(), soup.v1x.data(),
                           soup.v1y.data(), soup.v1z.data(), soup.v2x.data(), soup.v2y.data(),
                           soup.v2z.data(), soup.v3x.data(), soup.v3y.data(), soup.v3z.data(),
                           centres.x[sample], centres.y[sample], centres.z[sample], towardSun.x,
                           towardSun.y, towardSun.z, &blocked);
    return blocked != 0;
  });
}

}  // namespace zenora::tool
