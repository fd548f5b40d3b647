// Parts of a study with the whole study's ray settings. The day-by-day fold
// and the facing rule are those of study.cpp: a part must give, sample by
// sample, what the whole study gives.

#include <zenora/analysis/chunked.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <stdexcept>

#include "backends.h"

namespace zenora::analysis {
namespace {

int LitMinutes(const DayMarks& day, const SunSeries& series, int sampleCount, int sample) {
  int minutes = 0;
  for (int k = 0; k < series.StepsPerDay(); ++k) {
    if (day.lit[static_cast<size_t>(k) * static_cast<size_t>(sampleCount) + static_cast<size_t>(sample)]) {
      minutes += series.daySteps[static_cast<size_t>(k)].minutes;
    }
  }
  return minutes;
}

void CheckSums(const DayMarks& day, const SunSeries& series, int sampleCount) {
  if (day.minutes.empty()) return;
  for (int sample = 0; sample < sampleCount; ++sample) {
    if (day.minutes[static_cast<size_t>(sample)] != LitMinutes(day, series, sampleCount, sample)) {
      throw std::logic_error("the back-end's sunshine minutes disagree with its per-step marks");
    }
  }
}

AnalysisResult Fold(int sampleCount, DaySource& source, const SunSeries& series,
                    const RuleOptions& rule, const ExecOptions& exec) {
  const RunRule runRule = DayRunRule(series, rule.minRunMinutes);
  AnalysisResult result;
  result.samples.resize(static_cast<size_t>(sampleCount));
  for (SampleResult& sample : result.samples) sample.worstDayValidMinutes = INT_MAX;
  for (int day = 0; day < static_cast<int>(series.days.size()); ++day) {
    const DayMarks marks = source.Day(day);
    CheckSums(marks, series, sampleCount);
    for (int sample = 0; sample < sampleCount; ++sample) {
      const DayRuns runs = CountDayRuns(marks.lit.data() + sample, static_cast<size_t>(sampleCount),
                                        series.StepsPerDay(), runRule);
      SampleResult& out = result.samples[static_cast<size_t>(sample)];
      out.sunshineMinutes += LitMinutes(marks, series, sampleCount, sample);
      out.validMinutes += runs.validMinutes;
      out.longestRunMinutes = std::max(out.longestRunMinutes, runs.longestRunMinutes);
      out.worstDayValidMinutes = std::min(out.worstDayValidMinutes, runs.validMinutes);
    }
    if (exec.keepMarks) result.marks.insert(result.marks.end(), marks.lit.begin(), marks.lit.end());
  }
  for (SampleResult& sample : result.samples) {
    if (sample.worstDayValidMinutes == INT_MAX) sample.worstDayValidMinutes = 0;
    sample.pass = sample.worstDayValidMinutes >= rule.requireMinutes;
  }
  if (exec.progress != nullptr) exec.progress->Finish();
  return result;
}

// One-sided faces take no sun from behind; two-sided ones take that step
// from their back sample.
class Facing : public DaySource {
 public:
  Facing(const FaceSamples& faces, const SunSeries& series, std::unique_ptr<DaySource> front,
         std::unique_ptr<DaySource> back)
      : faces_(faces), series_(series), front_(std::move(front)), back_(std::move(back)) {}

  DayMarks Day(int day) override {
    const int count = faces_.centres.Count();
    DayMarks marks = front_->Day(day);
    CheckSums(marks, series_, count);
    DayMarks backMarks;
    if (back_) {
      backMarks = back_->Day(day);
      CheckSums(backMarks, series_, count);
    }
    for (int k = 0; k < series_.StepsPerDay(); ++k) {
      const Vector3 towardSun = series_.At(day, k).towardSun;
      for (int face = 0; face < count; ++face) {
        const double facing = faces_.normals.x[face] * towardSun.x +
                              faces_.normals.y[face] * towardSun.y +
                              faces_.normals.z[face] * towardSun.z;
        const size_t at = static_cast<size_t>(k) * count + face;
        if (back_ && facing < 0) {
          marks.lit[at] = backMarks.lit[at];
        } else if (!back_ && !(facing > 0)) {
          marks.lit[at] = 0;
        }
      }
    }
    marks.minutes.clear();
    return marks;
  }

 private:
  const FaceSamples& faces_;
  const SunSeries& series_;
  std::unique_ptr<DaySource> front_;
  std::unique_ptr<DaySource> back_;
};

}  // namespace

double FaceHalfLength(const TriangleSoup& soup, const FaceSamples& faces) {
  return SceneHalfLength(soup, JudgedFaceSamples(faces, false).centres);
}

AnalysisResult AnalysePointsWith(const TriangleSoup& soup, const PointSet& points,
                                 const std::vector<double>& halfLengths, const SunSeries& series,
                                 const RuleOptions& rule, const ExecOptions& exec) {
  const std::unique_ptr<DaySource> source =
      exec.backend == Backend::kGpu ? PointsOnGpu(soup, halfLengths, points, series, exec)
                                    : PointsOnCpu(soup, halfLengths, points, series, exec);
  return Fold(points.Count(), *source, series, rule, exec);
}

AnalysisResult AnalyseFacesWith(const TriangleSoup& soup, const FaceSamples& faces,
                                double halfLength, const SunSeries& series,
                                const RuleOptions& rule, const ExecOptions& exec) {
  const FaceSamples front = JudgedFaceSamples(faces, false);
  const auto sourceFor = [&](const FaceSamples& judged) {
    return exec.backend == Backend::kGpu ? FacesOnGpu(soup, halfLength, judged, series, exec)
                                         : FacesOnCpu(soup, halfLength, judged, series, exec);
  };
  FaceSamples back;
  if (faces.twoSided) back = JudgedFaceSamples(faces, true);
  Facing source(faces, series, sourceFor(front),
                faces.twoSided ? sourceFor(back) : std::unique_ptr<DaySource>());
  return Fold(faces.centres.Count(), source, series, rule, exec);
}

AnalysisResult AnalyseGridCells(const GridScene& scene, int first, int count,
                                const SunSeries& series, const RuleOptions& rule,
                                const ExecOptions& exec) {
  if (first < 0 || count < 0 || first > scene.grid.Count() - count) {
    throw std::out_of_range("AnalyseGridCells: cells outside the grid");
  }
  // The grid back-ends read the cells through grid.Count(), grid.height and
  // the sample coordinates only, so a one-row grid of the chosen cells'
  // centres (copied, not recomputed) is the same shadow test.
  GridScene part;
  part.grid = scene.grid;
  part.grid.columns = count;
  part.grid.rows = count > 0 ? 1 : 0;
  part.clipped = scene.clipped;
  const auto slice = [&](const std::vector<double>& all) {
    return std::vector<double>(all.begin() + first, all.begin() + first + count);
  };
  part.samples.x = slice(scene.samples.x);
  part.samples.y = slice(scene.samples.y);
  part.samples.z = slice(scene.samples.z);
  const std::unique_ptr<DaySource> source =
      exec.backend == Backend::kGpu
          ? GridOnGpu(part, series, DayRunRule(series, rule.minRunMinutes), exec)
          : GridOnCpu(part, series, exec);
  return Fold(count, *source, series, rule, exec);
}

}  // namespace zenora::analysis
