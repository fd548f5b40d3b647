#ifndef ZENORA_TOOLS_ANALYSIS_H
#define ZENORA_TOOLS_ANALYSIS_H

// A whole sunlight analysis: the sun series, the targets, a back-end, and
// per sample the totals that a sunlight rule asks about.

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "progress.h"
#include "run_counting.h"
#include "scene_io.h"
#include "sun_series.h"

namespace zenora::tool {

enum class Backend { kCpu, kGpu };

// A back-end that cannot run here (not built, or no device).
class BackendError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Cells of `spacing` laid from (originX, originY); samples at cell centres,
// index row * columns + column, row 0 southmost (lowest y).
struct GridSpec {
  double originX = 0, originY = 0, spacing = 1, height = 0;
  int columns = 0, rows = 0;
  int Count() const { return columns * rows; }
  double CentreX(int column) const { return originX + (column + 0.5) * spacing; }
  double CentreY(int row) const { return originY + (row + 0.5) * spacing; }
};
PointSet GridSamples(const GridSpec& grid);

struct FaceSamples {
  PointSet centres;
  PointSet normals;              // (V2 - V1) x (V3 - V1): the side the vertex order faces
  std::vector<int> ownTriangle;  // index of the face in the obstacle soup
  bool twoSided = false;         // when false a face takes sun only on its front
};
// Obstacles nearer to a sample than this are not seen: a sample lying on a
// surface must not be shaded by that surface. Everything farther is seen,
// whatever the size of the scene.
constexpr double kNearObstacleMetres = 0.01;

// The centres of the listed triangles of the soup.
FaceSamples FaceCentres(const TriangleSoup& soup, const std::vector<int>& triangles);

// Where the faces are judged: each centre moved kNearObstacleMetres off its
// face along the normal (towards the back when `back`), so that the face
// itself and any surface lying flush with it (a pane drawn on a wall, a mesh
// given both as scene and as faces) lie behind the sample instead of
// through it. A face without area keeps its centre.
FaceSamples JudgedFaceSamples(const FaceSamples& faces, bool back);

// Per grid cell: 1 when its sample lies inside a closed obstacle, that is
// when a vertical line up from it crosses the obstacles above the plane
// (`clipped`, from ClipAtPlane) an odd number of times. Points on a shared
// edge or vertex of the obstacles' plan view are counted once.
std::vector<uint8_t> InsideSolids(const TriangleSoup& clipped, const GridSpec& grid);

// The obstacles clipped at the grid plane: only the filled slots, without
// triangles lying flat in the plane (a ground slab, a building's floor),
// which cast no shadow onto it.
TriangleSoup ClipAtPlane(const TriangleSoup& soup, double planeZ);

struct ExecOptions {
  Backend backend = Backend::kCpu;
  int threads = 1;
  Progress* progress = nullptr;
};

struct SampleResult {
  int sunshineMinutes = 0;       // all lit steps of the period
  int validMinutes = 0;          // lit runs of at least --min-run, summed over the days
  int longestRunMinutes = 0;     // the longest run of any day
  int worstDayValidMinutes = 0;  // the least valid minutes of any day
  bool pass = false;             // worstDayValidMinutes >= required
  bool insideSolid = false;      // grid: the cell lies inside a building (left out of statistics)
};

struct AnalysisResult {
  std::vector<SampleResult> samples;
};

// Per day: lit flags of all the day's steps, step-major
// (lit[k * sampleCount + i]); deviceValid, when not null, holds the valid
// minutes per sample as the grid accumulation library counted them.
using DaySink = std::function<void(int day, const std::vector<uint8_t>& lit, const int* deviceValid)>;

// Back-ends. Each returns the sunshine minutes per sample as its libraries
// summed them and reports every day to `sink`. The ray back-ends judge every
// sample and step once per half-length (see RayHalfLengths); a step is lit
// when no half-length finds it blocked.
std::vector<int> GridOnCpu(const TriangleSoup& clipped, const GridSpec& grid,
                           const SunSeries& series, const ExecOptions& exec, const DaySink& sink);
std::vector<int> PointsOnCpu(const TriangleSoup& soup, const std::vector<double>& halfLengths,
                             const PointSet& points,
                             const SunSeries& series, const ExecOptions& exec, const DaySink& sink);
std::vector<int> FacesOnCpu(const TriangleSoup& soup, double halfLength, const FaceSamples& faces,
                            const SunSeries& series, const ExecOptions& exec, const DaySink& sink);

bool GpuBackendBuilt(const char* mode);  // "grid", "points" or "faces"
std::vector<int> GridOnGpu(const TriangleSoup& clipped, const GridSpec& grid,
                           const SunSeries& series, const RunRule& rule, const ExecOptions& exec,
                           const DaySink& sink);
std::vector<int> PointsOnGpu(const TriangleSoup& soup, const std::vector<double>& halfLengths,
                             const PointSet& points,
                             const SunSeries& series, const ExecOptions& exec, const DaySink& sink);
std::vector<int> FacesOnGpu(const TriangleSoup& soup, double halfLength, const FaceSamples& faces,
                            const SunSeries& series, const ExecOptions& exec, const DaySink& sink);

// A length larger than the scene and its targets.
double SceneHalfLength(const TriangleSoup& soup, const PointSet& samples);

// Ray half-lengths for point samples. A ray of half-length L sees crossings
// between 0.002 L and L from its sample, so one L either misses near
// obstacles (large L) or far ones (small L). The ladder starts at the L
// whose blind zone is kNearObstacleMetres and grows by at most 250 times, so
// each blind zone lies well inside the previous reach, up to the scene's
// half-length: together they see every obstacle from kNearObstacleMetres to
// beyond the scene.
std::vector<double> RayHalfLengths(const TriangleSoup& soup, const PointSet& samples);

RunRule DayRunRule(const SunSeries& series, int minRunMinutes);

struct RuleOptions {
  int minRunMinutes = 0;
  int requireMinutes = 0;
};

AnalysisResult AnalyseGrid(const TriangleSoup& soup, const GridSpec& grid, const SunSeries& series,
                           const RuleOptions& rule, const ExecOptions& exec);
AnalysisResult AnalysePoints(const TriangleSoup& soup, const PointSet& points,
                             const SunSeries& series, const RuleOptions& rule,
                             const ExecOptions& exec);
AnalysisResult AnalyseFaces(const TriangleSoup& soup, const FaceSamples& faces,
                            const SunSeries& series, const RuleOptions& rule,
                            const ExecOptions& exec);

// Runs body(begin, end) over [0, count) in up to `threads` contiguous chunks.
void ParallelFor(int count, int threads, const std::function<void(int, int)>& body);

}  // namespace zenora::tool

#endif
