// The CPU back-ends: Zenora_CPU one sample and one step per call, samples
// shared out dynamically over one pool of threads for the whole study (the
// library starts none itself).

#include <zenora/Zenora_C.h>
#include <zenora/Zenora_CPU.h>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "backends.h"

namespace zenora::analysis {
namespace {

void Advance(const ExecOptions& exec, long long done) {
  if (exec.progress != nullptr) exec.progress->Advance(done);
}

// Runs body(begin, end) over [0, count) on the study's threads. Chunks are
// taken as threads free up, since lit samples cost more than shaded ones.
#if !defined(ZENORA_ANALYSIS_PLAIN_THREADS)
class Workers {
 public:
  explicit Workers(int threads) : arena_(std::max(1, threads)) {}

  template <typename Body>
  void For(int count, int grain, const Body& body) {
    if (count <= 0) return;
    arena_.execute([&] {
      tbb::parallel_for(tbb::blocked_range<int>(0, count, static_cast<size_t>(std::max(1, grain))),
                        [&](const tbb::blocked_range<int>& range) { body(range.begin(), range.end()); });
    });
  }

 private:
  tbb::task_arena arena_;
};
#else
// ThreadSanitizer cannot see the synchronisation inside the uninstrumented
// oneTBB library and reports its work stealing as races; its builds share
// the chunks out over plain threads instead, so the bodies stay checked.
class Workers {
 public:
  explicit Workers(int threads) : threads_(std::max(1, threads)) {}

  template <typename Body>
  void For(int count, int grain, const Body& body) {
    if (count <= 0) return;
    const int chunk = std::max(1, grain);
    std::atomic<int> next{0};
    const auto work = [&] {
      for (int begin = next.fetch_add(chunk); begin < count; begin = next.fetch_add(chunk)) {
        body(begin, std::min(count, begin + chunk));
      }
    };
    std::vector<std::thread> helpers;
    for (int i = 1; i < threads_; ++i) helpers.emplace_back(work);
    work();
    for (std::thread& helper : helpers) helper.join();
  }

 private:
  int threads_;
};
#endif

// One ray test per sample and step; blocked(sample, towardSun) wraps the
// library calls of the mode.
template <typename BlockedTest>
class RayTests : public DaySource {
 public:
  RayTests(int sampleCount, const SunSeries& series, const ExecOptions& exec, BlockedTest blocked)
      : sampleCount_(sampleCount), series_(series), exec_(exec), workers_(exec.threads),
        blocked_(std::move(blocked)) {
    if (exec.progress != nullptr) {
      exec.progress->Start("sample-days", static_cast<long long>(sampleCount) * series.days.size());
    }
  }

  DayMarks Day(int day) override {
    DayMarks marks;
    marks.lit.assign(static_cast<size_t>(series_.StepsPerDay()) * sampleCount_, 0);
    marks.minutes.assign(static_cast<size_t>(sampleCount_), 0);
    const std::vector<int> above = AboveHorizonSteps(series_, day);
    workers_.For(sampleCount_, 16, [&](int begin, int end) {
      for (int sample = begin; sample < end; ++sample) {
        for (const int k : above) {
          if (blocked_(sample, series_.At(day, k).towardSun)) continue;
          marks.lit[static_cast<size_t>(k) * sampleCount_ + sample] = 1;
          SimplyValuesAdditionsResultInt(series_.daySteps[static_cast<size_t>(k)].minutes, sample,
                                         marks.minutes.data());
        }
      }
      Advance(exec_, end - begin);
    });
    return marks;
  }

 private:
  int sampleCount_;
  const SunSeries& series_;
  ExecOptions exec_;
  Workers workers_;
  BlockedTest blocked_;
};

template <typename BlockedTest>
std::unique_ptr<DaySource> MakeRayTests(int sampleCount, const SunSeries& series,
                                        const ExecOptions& exec, BlockedTest blocked) {
  return std::make_unique<RayTests<BlockedTest>>(sampleCount, series, exec, std::move(blocked));
}

class GridProjection : public DaySource {
 public:
  GridProjection(const GridScene& scene, const SunSeries& series, const ExecOptions& exec)
      : scene_(scene), series_(series), exec_(exec), workers_(exec.threads) {
    const size_t count = static_cast<size_t>(scene.clipped.Count());
    for (std::vector<double>* coordinate : {&p1x_, &p1y_, &p1z_, &p2x_, &p2y_, &p2z_, &p3x_, &p3y_, &p3z_}) {
      coordinate->resize(count);
    }
    if (exec.progress != nullptr) exec.progress->Start("steps", series.StepsAboveHorizon());
  }

  DayMarks Day(int day) override {
    const GridSpec& grid = scene_.grid;
    const TriangleSoup& clipped = scene_.clipped;
    const PointSet& points = scene_.samples;
    const int pointCount = grid.Count();
    const int triangleCount = clipped.Count();
    const std::vector<int> above = AboveHorizonSteps(series_, day);
    // Totals start at every minute the sun is up; the judgement takes off
    // the minutes of each step that finds a point in shadow.
    int aboveMinutes = 0;
    for (const int k : above) aboveMinutes += series_.daySteps[static_cast<size_t>(k)].minutes;
    DayMarks marks;
    marks.lit.assign(static_cast<size_t>(series_.StepsPerDay()) * pointCount, 0);
    marks.minutes.assign(static_cast<size_t>(pointCount), aboveMinutes);
    std::vector<int32_t> shadowFlags(static_cast<size_t>(pointCount));
    for (const int k : above) {
      const Vector3 towardSun = series_.At(day, k).towardSun;
      ProjectionTriangelToPlane(0, triangleCount, grid.height, 0, clipped.v1x.data(),
                                clipped.v1y.data(), clipped.v1z.data(), clipped.v2x.data(),
                                clipped.v2y.data(), clipped.v2z.data(), clipped.v3x.data(),
                                clipped.v3y.data(), clipped.v3z.data(), towardSun.x, towardSun.y,
                                towardSun.z, p1x_.data(), p1y_.data(), p1z_.data(), p2x_.data(),
                                p2y_.data(), p2z_.data(), p3x_.data(), p3y_.data(), p3z_.data());
      std::fill(shadowFlags.begin(), shadowFlags.end(), 0);
      const int stepMinutes = series_.daySteps[static_cast<size_t>(k)].minutes;
      workers_.For(pointCount, 256, [&](int begin, int end) {
        JudgePointIsInTriangle(begin, end, points.x.data(), points.y.data(), points.z.data(),
                               triangleCount, p1x_.data(), p1y_.data(), p1z_.data(), p2x_.data(),
                               p2y_.data(), p2z_.data(), p3x_.data(), p3y_.data(), p3z_.data(),
                               stepMinutes, marks.minutes.data(), shadowFlags.data());
      });
      uint8_t* row = marks.lit.data() + static_cast<size_t>(k) * pointCount;
      for (int i = 0; i < pointCount; ++i) row[i] = shadowFlags[static_cast<size_t>(i)] == 0 ? 1 : 0;
      Advance(exec_, 1);
    }
    return marks;
  }

 private:
  const GridScene& scene_;
  const SunSeries& series_;
  ExecOptions exec_;
  Workers workers_;
  std::vector<double> p1x_, p1y_, p1z_, p2x_, p2y_, p2z_, p3x_, p3y_, p3z_;
};

}  // namespace

std::unique_ptr<DaySource> GridOnCpu(const GridScene& scene, const SunSeries& series,
                                     const ExecOptions& exec) {
  return std::make_unique<GridProjection>(scene, series, exec);
}

std::unique_ptr<DaySource> PointsOnCpu(const TriangleSoup& soup, std::vector<double> halfLengths,
                                       const PointSet& points, const SunSeries& series,
                                       const ExecOptions& exec) {
  return MakeRayTests(points.Count(), series, exec,
                      [&soup, &points, halfLengths = std::move(halfLengths)](int sample,
                                                                             const Vector3& towardSun) {
                        for (const double halfLength : halfLengths) {
                          unsigned char blocked = 0;
                          RayMesh_Point3d(0, halfLength, soup.Count(), soup.v1x.data(), soup.v1y.data(),
                                          soup.v1z.data(), soup.v2x.data(), soup.v2y.data(),
                                          soup.v2z.data(), soup.v3x.data(), soup.v3y.data(),
                                          soup.v3z.data(), points.x[sample], points.y[sample],
                                          points.z[sample], towardSun.x, towardSun.y, towardSun.z,
                                          &blocked);
                          if (blocked != 0) return true;
                        }
                        return false;
                      });
}

std::unique_ptr<DaySource> FacesOnCpu(const TriangleSoup& soup, double halfLength,
                                      const FaceSamples& faces, const SunSeries& series,
                                      const ExecOptions& exec) {
  return MakeRayTests(faces.centres.Count(), series, exec,
                      [&soup, &faces, halfLength](int sample, const Vector3& towardSun) {
                        const PointSet& centres = faces.centres;
                        unsigned char blocked = 0;
                        RayMesh_MeshFaceCenter(halfLength, faces.ownTriangle[sample], soup.Count(),
                                               soup.v1x.data(), soup.v1y.data(), soup.v1z.data(),
                                               soup.v2x.data(), soup.v2y.data(), soup.v2z.data(),
                                               soup.v3x.data(), soup.v3y.data(), soup.v3z.data(),
                                               centres.x[sample], centres.y[sample],
                                               centres.z[sample], towardSun.x, towardSun.y,
                                               towardSun.z, &blocked);
                        return blocked != 0;
                      });
}

}  // namespace zenora::analysis
