// Grid studies on small grids with all cores against one thread. The work
// of a step on a small grid is a few microseconds, so any per-step cost of
// sharing it out (starting threads, waking a pool) shows as a ratio far
// above 1; the analysis library keeps one arena for the whole study, and
// the ratio should stay near or below 1. Prints one row per grid:
//   grid, steps, ms with N threads, ms with 1 thread, ratio N / 1.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include <zenora/analysis/study.h>
#include <zenora/analysis/sun_series.h>

namespace {

using namespace zenora::analysis;

// Two closed boxes as triangles.
TriangleSoup Blocks() {
  TriangleSoup soup;
  const double boxes[2][6] = {{2, 2, 0, 8, 6, 12}, {11, 9, 0, 16, 15, 20}};
  for (const auto& box : boxes) {
    double corner[8][3];
    for (int i = 0; i < 8; ++i) {
      corner[i][0] = (i & 1) ? box[3] : box[0];
      corner[i][1] = (i & 2) ? box[4] : box[1];
      corner[i][2] = (i & 4) ? box[5] : box[2];
    }
    const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (const auto& quad : quads) {
      const double* a = corner[quad[0]];
      const double* b = corner[quad[1]];
      const double* c = corner[quad[2]];
      const double* d = corner[quad[3]];
      soup.Add(a[0], a[1], a[2], b[0], b[1], b[2], c[0], c[1], c[2]);
      soup.Add(a[0], a[1], a[2], c[0], c[1], c[2], d[0], d[1], d[2]);
    }
  }
  soup.groupNames = {"blocks"};
  return soup;
}

// The median of a few runs, in milliseconds.
double MedianMilliseconds(const GridScene& scene, const SunSeries& series, int threads) {
  ExecOptions exec;
  exec.threads = threads;
  RuleOptions rule;
  rule.requireMinutes = 120;
  std::vector<double> times;
  for (int run = 0; run < 7; ++run) {
    const auto start = std::chrono::steady_clock::now();
    const AnalysisResult result = AnalyseGrid(scene, series, rule, exec);
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (result.samples.empty()) std::puts("no samples");
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main() {
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  Site site;
  site.latitude = 40;
  site.longitude = 15;
  site.timeZone = 1;
  const SunSeries series = BuildSunSeries(site, {{2026, 12, 21}, {2026, 12, 27}}, 8 * 60, 16 * 60, 2);
  const TriangleSoup blocks = Blocks();
  std::printf("grid        steps  ms (%d threads)  ms (1 thread)  ratio\n", cores);
  for (const int side : {5, 10, 20, 40}) {
    GridSpec grid;
    grid.originX = -2;
    grid.originY = -2;
    grid.spacing = 22.0 / side;
    grid.columns = grid.rows = side;
    const GridScene scene = MakeGridScene(blocks, grid);
    const double many = MedianMilliseconds(scene, series, cores);
    const double one = MedianMilliseconds(scene, series, 1);
    std::printf("%3d x %-3d  %6zu  %15.2f  %13.2f  %5.2f\n", side, side, series.steps.size(), many, one, many / one);
  }
  return 0;
}
