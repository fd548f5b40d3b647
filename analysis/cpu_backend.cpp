// The CPU back-ends: Zenora_CPU one sample and one step per call, samples
// shared out dynamically over one pool of threads for the whole study (the
// library starts none itself).

#include <zenora/Zenora_C.h>
#include <zenora/Zenora_CPU.h>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <atomic>
#include <thread>
#include <vector>

#include <zenora/bvh.h>
#include <zenora/bvh_build.h>
#include <zenora/ray_triangle.h>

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

// One ray test per sample and step; blocked(sample, towardSun, remembered)
// wraps the ray tests of the mode, remembered carrying a blocker from one
// step of the sample to the next.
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
        // A sample's consecutive steps are mostly blocked by the same
        // triangle: the ray test tries the last one first.
        int remembered = -1;
        for (const int k : above) {
          if (blocked_(sample, series_.At(day, k).towardSun, &remembered)) continue;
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

// The step's shadow triangles sorted into square bins over the grid, by
// their plan-view boxes. A point strictly inside a shadow lies strictly
// inside its box, and a bin index is a floor of monotone arithmetic, so the
// point's bin lists every shadow that can hold it.
class ShadowBins {
 public:
  // `points`: the samples the bins must serve (any layout); `spacing`: about
  // the distance between neighbours.
  void Fill(const PointSet& points, double spacing, int triangleCount, const std::vector<double>& x1,
            const std::vector<double>& y1, const std::vector<double>& x2, const std::vector<double>& y2,
            const std::vector<double>& x3, const std::vector<double>& y3) {
    if (!boundsKnown_) {
      for (int i = 0; i < points.Count(); ++i) {
        lowX_ = std::min(lowX_, points.x[i]), highX_ = std::max(highX_, points.x[i]);
        lowY_ = std::min(lowY_, points.y[i]), highY_ = std::max(highY_, points.y[i]);
      }
      boundsKnown_ = true;
    }
    // About four sample spacings a bin side, and no more bins than ~4 a
    // triangle.
    originX_ = lowX_;
    originY_ = lowY_;
    size_ = spacing * 4;
    const double width = std::max(0.0, highX_ - lowX_), depth = std::max(0.0, highY_ - lowY_);
    const double cells = (width / spacing + 1) * (depth / spacing + 1) / 16.0;
    const double limit = std::max(64.0, 4.0 * triangleCount);
    if (cells > limit) size_ *= std::sqrt(cells / limit);
    // Two passes: count, then place, so each bin's list is contiguous. Long
    // shadows of a low sun may cover many bins; past a bound on the entries
    // the bins grow until they fit.
    const int64_t maxEntries = std::max<int64_t>(int64_t{1} << 25, int64_t{16} * triangleCount);
    for (int pass = 0; pass < 2; ++pass) {
      if (pass == 0) {
        columns_ = std::max(1, static_cast<int>(std::ceil(width / size_)) + 1);
        rows_ = std::max(1, static_cast<int>(std::ceil(depth / size_)) + 1);
        start_.assign(static_cast<size_t>(columns_) * rows_ + 1, 0);
      }
      if (pass == 1) {
        int64_t total = 0;
        for (size_t b = 1; b < start_.size(); ++b) total += start_[b];
        if (total > maxEntries && columns_ * rows_ > 1) {
          size_ *= 2;
          pass = -1;
          continue;
        }
        for (size_t b = 1; b < start_.size(); ++b) start_[b] += start_[b - 1];
        entries_.resize(static_cast<size_t>(start_.back()));
        fill_.assign(start_.begin(), start_.end() - 1);
      }
      for (int t = 0; t < triangleCount; ++t) {
        const double lowX = std::min({x1[t], x2[t], x3[t]}), highX = std::max({x1[t], x2[t], x3[t]});
        const double lowY = std::min({y1[t], y2[t], y3[t]}), highY = std::max({y1[t], y2[t], y3[t]});
        // A shadow with a NaN corner never holds a point.
        if (!(lowX <= highX) || !(lowY <= highY)) continue;
        // Shadows wholly beside the samples hold none of them: a point
        // strictly inside a shadow lies strictly inside its box.
        if (highX <= lowX_ || lowX >= highX_ || highY <= lowY_ || lowY >= highY_) continue;
        const int c0 = Column(lowX), c1 = Column(highX), r0 = Row(lowY), r1 = Row(highY);
        for (int r = r0; r <= r1; ++r) {
          for (int c = c0; c <= c1; ++c) {
            const size_t bin = static_cast<size_t>(r) * columns_ + c;
            if (pass == 0) {
              ++start_[bin + 1];
            } else {
              entries_[static_cast<size_t>(fill_[bin]++)] = t;
            }
          }
        }
      }
    }
  }

  // The shadows that may hold (x, y), in index order.
  std::span<const int32_t> At(double x, double y) const {
    const size_t bin = static_cast<size_t>(Row(y)) * columns_ + Column(x);
    return {entries_.data() + start_[bin], static_cast<size_t>(start_[bin + 1] - start_[bin])};
  }

 private:
  // Clamped to the bins: everything beyond the grid falls in the edge bins.
  int Column(double x) const { return Index((x - originX_) / size_, columns_); }
  int Row(double y) const { return Index((y - originY_) / size_, rows_); }
  static int Index(double position, int count) {
    if (!(position >= 0)) return 0;  // below the first bin, or NaN
    if (position >= count - 1) return count - 1;
    return static_cast<int>(position);
  }

  bool boundsKnown_ = false;
  double lowX_ = std::numeric_limits<double>::infinity(), highX_ = -std::numeric_limits<double>::infinity();
  double lowY_ = std::numeric_limits<double>::infinity(), highY_ = -std::numeric_limits<double>::infinity();
  double originX_ = 0, originY_ = 0, size_ = 1;
  int columns_ = 1, rows_ = 1;
  std::vector<int64_t> start_;
  std::vector<int64_t> fill_;
  std::vector<int32_t> entries_;
};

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
    for (const int k : above) {
      const Vector3 towardSun = series_.At(day, k).towardSun;
      workers_.For(triangleCount, 8192, [&](int begin, int end) {
        ProjectionTriangelToPlane(begin, end, grid.height, 0, clipped.v1x.data(), clipped.v1y.data(),
                                  clipped.v1z.data(), clipped.v2x.data(), clipped.v2y.data(),
                                  clipped.v2z.data(), clipped.v3x.data(), clipped.v3y.data(),
                                  clipped.v3z.data(), towardSun.x, towardSun.y, towardSun.z,
                                  p1x_.data(), p1y_.data(), p1z_.data(), p2x_.data(), p2y_.data(),
                                  p2z_.data(), p3x_.data(), p3y_.data(), p3z_.data());
      });
      // Each point meets only the shadows whose boxes hold its bin; the
      // judgement of the shared header decides each, so a point is shaded
      // exactly when the library's scan would find a shadow around it.
      bins_.Fill(points, grid.spacing, triangleCount, p1x_, p1y_, p2x_, p2y_, p3x_, p3y_);
      const int stepMinutes = series_.daySteps[static_cast<size_t>(k)].minutes;
      uint8_t* row = marks.lit.data() + static_cast<size_t>(k) * pointCount;
      workers_.For(pointCount, 256, [&](int begin, int end) {
        for (int i = begin; i < end; ++i) {
          const double px = points.x[i], py = points.y[i];
          bool shaded = false;
          for (const int32_t t : bins_.At(px, py)) {
            if (geom::JudgePointInShadowTriangle(px, py, p1x_[t], p1y_[t], p2x_[t], p2y_[t], p3x_[t], p3y_[t])) {
              shaded = true;
              break;
            }
          }
          row[i] = shaded ? 0 : 1;
          if (shaded) marks.minutes[static_cast<size_t>(i)] -= stepMinutes;
        }
      });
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
  ShadowBins bins_;
};

}  // namespace

std::unique_ptr<DaySource> GridOnCpu(const GridScene& scene, const SunSeries& series,
                                     const ExecOptions& exec) {
  return std::make_unique<GridProjection>(scene, series, exec);
}

namespace {

geom::TriangleSoupView ViewOf(const TriangleSoup& soup) {
  return geom::TriangleSoupView{soup.v1x.data(), soup.v1y.data(), soup.v1z.data(),
                                soup.v2x.data(), soup.v2y.data(), soup.v2z.data(),
                                soup.v3x.data(), soup.v3y.data(), soup.v3z.data()};
}

// The obstacles in a bounding-volume hierarchy, built once a study: each ray
// then meets only the triangles its boxes let through, and the exact test
// of the shared header decides each of them, so every answer is the full
// scan's (that of RayMesh_Point3d and RayMesh_MeshFaceCenter).
struct CulledSoup {
  explicit CulledSoup(const TriangleSoup& soup)
      : bvh(geom::BuildBvh(ViewOf(soup), soup.Count())), ordered(geom::MakeLeafOrderedSoup(bvh, ViewOf(soup))) {}
  geom::Bvh bvh;
  geom::LeafOrderedSoup ordered;  // the triangles in leaf order; indices stay the caller's
};

}  // namespace

std::unique_ptr<DaySource> PointsOnCpu(const TriangleSoup& soup, std::vector<double> halfLengths,
                                       const PointSet& points, const SunSeries& series,
                                       const ExecOptions& exec) {
  auto culled = std::make_shared<const CulledSoup>(soup);
  return MakeRayTests(points.Count(), series, exec,
                      [culled, &points, halfLengths = std::move(halfLengths)](
                          int sample, const Vector3& towardSun, int* remembered) {
                        const geom::BvhView view = culled->bvh.View(true);
                        const geom::TriangleSoupView ordered = culled->ordered.View();
                        const geom::Vec3 p{points.x[sample], points.y[sample], points.z[sample]};
                        const geom::Vec3 sun{towardSun.x, towardSun.y, towardSun.z};
                        // One traversal for the whole ladder of half-lengths.
                        return geom::JudgeRayBlockedByBvhAtLengths(
                            view, ordered, p, sun, halfLengths.data(),
                            static_cast<int>(halfLengths.size()), -1, geom::kPointFractionLimit,
                            remembered);
                      });
}

std::unique_ptr<DaySource> FacesOnCpu(const TriangleSoup& soup, double halfLength,
                                      const FaceSamples& faces, const SunSeries& series,
                                      const ExecOptions& exec) {
  auto culled = std::make_shared<const CulledSoup>(soup);
  return MakeRayTests(faces.centres.Count(), series, exec,
                      [culled, &faces, halfLength](int sample, const Vector3& towardSun,
                                                   int* remembered) {
                        const PointSet& centres = faces.centres;
                        return geom::JudgeRayBlockedByBvhAtLengths(
                            culled->bvh.View(true), culled->ordered.View(),
                            geom::Vec3{centres.x[sample], centres.y[sample], centres.z[sample]},
                            geom::Vec3{towardSun.x, towardSun.y, towardSun.z}, &halfLength, 1,
                            faces.ownTriangle[static_cast<size_t>(sample)],
                            geom::kFaceCentreFractionLimit, remembered);
                      });
}

}  // namespace zenora::analysis
