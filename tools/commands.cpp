#include "commands.h"

#include <zenora/Zenora_C.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <stdexcept>

#include <zenora/analysis/drawn_faces.h>
#include <zenora/analysis/study.h>
#include "cli.h"
#include "echo_text.h"
#include "heat_map.h"
#include "input_limits.h"
#include "outputs.h"
#include "progress.h"
#include "scene_checks.h"
#include "scene_io.h"
#include "solar_clock.h"
#include <zenora/analysis/sun_series.h>

namespace zenora::tool {
namespace {

// Bytes of per-step marks held for one day; beyond this the run would not
// fit in memory (nor in the 32-bit indices of the GPU libraries).
constexpr long long kMaxSampleSteps = 1LL << 27;
constexpr int kMaxGridPoints = 4'000'000;

std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

GridSpec MakeGrid(const Request& request, const TriangleSoup& scene) {
  Area area;
  if (request.mode == Mode::kDemo) {
    const DemoSite site = DemoSiteArea();
    area = {site.minX, site.minY, site.maxX, site.maxY};
  } else if (request.gridArea) {
    area = *request.gridArea;
  } else {
    // The footprint and the reach of its shadows over the study's steps.
    const SunSeries series = BuildSunSeries(request.site, request.dates, request.fromMinute,
                                            request.toMinute, request.stepMinutes);
    area = ShadowReachArea(BoundsOf(scene), request.gridHeight, series, request.minAltitudeDegrees);
  }
  GridSpec grid;
  grid.originX = area.minX;
  grid.originY = area.minY;
  grid.spacing = request.gridSpacing;
  grid.height = request.gridHeight;
  // Cells cover the whole area: a strip narrower than a cell gets cells of
  // its own, and the grid is centred on the area so every sample lies inside
  // it. The small allowance keeps an area that is a whole number of cells
  // from gaining a cell to rounding.
  const double width = area.maxX - area.minX;
  const double depth = area.maxY - area.minY;
  if (width < grid.spacing || depth < grid.spacing) {
    throw UsageError("--spacing: " + Format("%g", grid.spacing) +
                     " m is larger than the grid area (" + Format("%g", width) + " x " +
                     Format("%g", depth) + " m)");
  }
  const double columns = std::ceil(width / grid.spacing - 1e-9);
  const double rows = std::ceil(depth / grid.spacing - 1e-9);
  if (columns * rows > kMaxGridPoints) {
    throw UsageError("--spacing: the grid would have " + Format("%.0f", columns * rows) +
                     " points, more than " + std::to_string(kMaxGridPoints) + "; use a coarser spacing");
  }
  grid.originX = area.minX - (columns * grid.spacing - width) / 2;
  grid.originY = area.minY - (rows * grid.spacing - depth) / 2;
  grid.columns = static_cast<int>(columns);
  grid.rows = static_cast<int>(rows);
  return grid;
}

void CheckWorkload(int sampleCount, int stepsPerDay) {
  if (static_cast<long long>(sampleCount) * stepsPerDay > kMaxSampleSteps) {
    throw UsageError("--step: " + std::to_string(sampleCount) + " samples x " +
                     std::to_string(stepsPerDay) +
                     " steps a day is too much; use a longer step or fewer samples");
  }
}

// Refuses to overwrite an input with a result.
void CheckOutputsAreNotInputs(const std::vector<std::string>& outputs,
                              const std::vector<std::string>& inputs) {
  namespace fs = std::filesystem;
  for (const std::string& output : outputs) {
    for (const std::string& input : inputs) {
      std::error_code error;
      if (!input.empty() && fs::equivalent(output, input, error)) {
        throw UsageError("--out: the result " + output + " would overwrite the input " + input);
      }
    }
  }
}

std::string PeriodText(const Request& request, const SunSeries& series) {
  std::string text = FormatDate(request.dates.first);
  if (request.dates.last != request.dates.first) text += ".." + FormatDate(request.dates.last);
  for (const std::string& day : request.namedDays) text += " (" + day + ")";
  text += ' ';
  text += FormatClock(request.fromMinute);
  text += '-';
  text += request.toMinute == 1440 ? std::string("24:00") : FormatClock(request.toMinute);
  text += " step ";
  text += std::to_string(series.stepMinutes);
  text += " min";
  return text;
}

// The clock the band is read on, as the summary and the picture say it.
std::string ClockText(const Request& request) {
  return study::DescribeClock(request.site.clock, request.site.Zone());
}

// The rule in one line: what counts as valid and what is required.
std::string RuleText(const Request& request) {
  std::string text = request.count == CountMode::kLongestRun ? "longest run" : "runs";
  text += " >= " + std::to_string(request.minRunMinutes) + " min, require " +
          std::to_string(request.requireMinutes) + " min every day";
  if (request.minAltitudeDegrees > 0) text += ", sun >= " + Format("%g", request.minAltitudeDegrees) + " deg high";
  if (request.minIncidenceDegrees) {
    text += ", sweep >= " + Format("%g", *request.minIncidenceDegrees) + " deg";
  }
  return text;
}

const char* ModeName(Mode mode) {
  switch (mode) {
    case Mode::kGrid: return "grid";
    case Mode::kPoints: return "points";
    case Mode::kFaces: return "faces";
    case Mode::kDemo: return "demo";
  }
  return "";
}

bool IsGridMode(Mode mode) { return mode == Mode::kGrid || mode == Mode::kDemo; }

// The obstacles and the samples of one run.
struct Targets {
  TriangleSoup scene;
  PointSet samples;                // grid points, sample points or face centres
  PointSet normals;                // points mode: the windows' normals, when given
  std::vector<std::string> ids;    // points mode: the points' ids, when given
  GridScene grid;                  // grid modes: the grid, its samples, the clipped obstacles
  FaceSamples faces;               // faces mode: the samples judged
  std::vector<int> faceTriangles;  // faces mode: the analysed triangles of the scene
  DrawnFaceSamples drawnFaces;     // faces mode: the samples' areas and the faces (rows) they make
  std::vector<std::string> warnings;  // one line each, for standard error
};

Targets LoadTargets(const Request& request) {
  Targets targets;
  std::vector<int32_t> polygonOf;  // per scene triangle: its drawn face
  int32_t polygonCount = 0;
  if (request.mode == Mode::kDemo) {
    targets.scene = DemoScene();
  } else if (!request.scenePath.empty()) {
    DrawnScene drawn = LoadScene(request.scenePath, request.sceneUnits);
    targets.scene = std::move(drawn.soup);
    polygonOf = std::move(drawn.polygon);
    polygonCount = drawn.polygonCount;
  }
  const Bounds sceneBounds = BoundsOf(targets.scene);
  const bool unitGiven = request.sceneUnits.metresPerUnit.has_value();
  switch (request.mode) {
    case Mode::kGrid:
    case Mode::kDemo:
      targets.grid = MakeGridScene(targets.scene, MakeGrid(request, targets.scene));
      targets.samples = targets.grid.samples;
      if (request.mode == Mode::kGrid) {
        targets.warnings = SceneWarnings(request.scenePath, sceneBounds, unitGiven, &request.gridHeight, nullptr);
      }
      break;
    case Mode::kPoints: {
      PointTable table = LoadPointTable(request.pointsPath);
      targets.samples = std::move(table.points);
      targets.normals = std::move(table.normals);
      targets.ids = std::move(table.ids);
      targets.warnings = SceneWarnings(request.scenePath, sceneBounds, unitGiven, nullptr, &targets.samples);
      break;
    }
    case Mode::kFaces: {
      TriangleSoup& scene = targets.scene;
      if (!request.facesPath.empty()) {
        // The analysed mesh joins the obstacles: its faces shade each other.
        DrawnScene drawn = LoadScene(request.facesPath, request.sceneUnits);
        const int first = scene.Count();
        scene.Append(drawn.soup);
        for (const int32_t polygon : drawn.polygon) polygonOf.push_back(polygonCount + polygon);
        for (int i = first; i < scene.Count(); ++i) targets.faceTriangles.push_back(i);
        if (request.scenePath.empty()) {
          targets.warnings = SceneWarnings(request.facesPath, BoundsOf(scene), unitGiven, nullptr, nullptr);
        }
      } else {
        const int group = scene.GroupIndex(request.facesGroup);
        if (group < 0) {
          std::string names;
          for (const std::string& name : scene.groupNames) names += (names.empty() ? "" : ", ") + name;
          throw UsageError("--group: no group " + QuotedText(request.facesGroup) + " in " +
                           EchoText(request.scenePath, kMaxEchoedPathChars) + " (its groups: " + EchoText(names) + ")");
        }
        for (int i = 0; i < scene.Count(); ++i) {
          if (scene.group[static_cast<size_t>(i)] == group) targets.faceTriangles.push_back(i);
        }
      }
      if (!request.scenePath.empty()) {
        targets.warnings = SceneWarnings(request.scenePath, sceneBounds, unitGiven, nullptr, nullptr);
      }
      try {
        targets.drawnFaces = SampleDrawnFaces(scene, targets.faceTriangles, polygonOf, request.faceSpacing, kMaxPoints);
      } catch (const std::invalid_argument& error) {
        throw UsageError(std::string("--face-spacing: ") + error.what());
      }
      // The samples, not the rows, are what the study holds per step.
      CheckWorkload(targets.drawnFaces.samples.centres.Count(),
                    (request.toMinute - request.fromMinute + request.stepMinutes - 1) / request.stepMinutes);
      targets.faces = targets.drawnFaces.samples;
      targets.faces.twoSided = request.facesTwoSided;
      targets.samples = targets.drawnFaces.rowCentres;
      break;
    }
  }
  return targets;
}

std::vector<std::string> OutputNames(Mode mode) {
  const std::string prefix = mode == Mode::kDemo ? "demo" : std::string("sunshine_") + ModeName(mode);
  std::vector<std::string> names{prefix + ".csv"};
  if (IsGridMode(mode)) names.push_back(prefix + ".png");
  if (mode == Mode::kFaces) names.push_back(prefix + ".ply");
  return names;
}

AnalysisResult Analyse(const Request& request, const Targets& targets, const SunSeries& series,
                       Progress* progress) {
  ExecOptions exec;
  exec.backend = request.backend;
  exec.threads = request.threads;
  exec.progress = progress;
  RuleOptions rule;
  rule.minRunMinutes = request.minRunMinutes;
  rule.requireMinutes = request.requireMinutes;
  rule.count = request.count;
  rule.minAltitudeDegrees = request.minAltitudeDegrees;
  rule.minIncidenceDegrees = request.minIncidenceDegrees;
  switch (request.mode) {
    case Mode::kPoints:
      return AnalysePoints(targets.scene, targets.samples, series, rule, exec,
                           targets.normals.Count() > 0 ? &targets.normals : nullptr);
    case Mode::kFaces: {
      // One result per drawn face from its samples.
      AnalysisResult result = AnalyseFaces(targets.scene, targets.faces, series, rule, exec);
      result.samples = DrawnFaceResults(targets.drawnFaces, result.samples, request.requireMinutes);
      return result;
    }
    default: return AnalyseGrid(targets.grid, series, rule, exec);
  }
}

std::vector<std::string> WriteResults(const Request& request, const Targets& targets,
                                      const SunSeries& series, const AnalysisResult& result) {
  const std::vector<std::string> names = OutputNames(request.mode);
  const double legendMin = request.legendMin.value_or(0.0);
  const double legendMax = request.legendMax.value_or(static_cast<double>(series.PeriodMinutes()));
  std::vector<double> sunshine(result.samples.size());
  for (size_t i = 0; i < sunshine.size(); ++i) sunshine[i] = result.samples[i].sunshineMinutes;

  OutputSet outputs(request.outDirectory);
  outputs.Add(names[0], ResultsCsv(request.mode == Mode::kFaces ? "face" : "point", targets.samples,
                                   result.samples, IsGridMode(request.mode), &targets.ids));
  if (IsGridMode(request.mode)) {
    const GridSpec& grid = targets.grid.grid;
    const TriangleSoup& aboveGrid = targets.grid.clipped;
    HeatMapRequest picture;
    picture.grid = &grid;
    picture.minutes = &sunshine;
    std::vector<uint8_t> inside(result.samples.size());
    for (size_t i = 0; i < inside.size(); ++i) inside[i] = result.samples[i].insideSolid ? 1 : 0;
    picture.insideSolid = &inside;
    picture.obstacles = &aboveGrid;
    picture.legendMin = legendMin;
    picture.legendMax = legendMax;
    picture.ramp = request.ramp;
    picture.northDegrees = request.site.northDegrees;
    picture.titleLines = {
        std::string(request.mode == Mode::kDemo ? "DEMO " : "") + "SUNSHINE " + PeriodText(request, series),
        "LAT " + Format("%.3f", request.site.latitude) + " LON " + Format("%.3f", request.site.longitude) +
            "  GRID " + Format("%g", grid.spacing) + " M AT Z " + Format("%g", grid.height),
        ClockText(request), RuleText(request)};
    std::vector<uint8_t> png = EncodePng(RenderHeatMap(picture));
    if (png.empty()) throw OutputError(names[1] + ": cannot encode the PNG");
    outputs.Add(names[1], std::move(png));
  }
  if (request.mode == Mode::kFaces) {
    outputs.Add(names[1], FacesPly(targets.scene, targets.faceTriangles,
                                   PerTriangle(MapColours(sunshine, legendMin, legendMax, request.ramp),
                                               targets.drawnFaces)));
  }
  return outputs.Commit();
}

void PrintSummary(std::ostream& out, const Request& request, const SunSeries& series,
                  const AnalysisResult& result, const std::vector<std::string>& written, double seconds) {
  // Cells inside buildings are no one's outdoor space: they stay out of the
  // statistics.
  int passing = 0;
  int judged = 0;
  double sunshineSum = 0;
  double validSum = 0;
  for (const SampleResult& sample : result.samples) {
    if (sample.insideSolid) continue;
    ++judged;
    passing += sample.pass ? 1 : 0;
    sunshineSum += sample.sunshineMinutes;
    validSum += sample.validMinutes;
  }
  const int insideCount = static_cast<int>(result.samples.size()) - judged;
  const double count = std::max(1, judged);
  out << "zenora " << ModeName(request.mode) << ": " << result.samples.size() << " samples, "
      << series.steps.size() << " steps (" << series.days.size() << " day"
      << (series.days.size() == 1 ? "" : "s") << ", " << PeriodText(request, series)
      << ", sun at mid-step), backend " << (request.backend == Backend::kGpu ? "gpu" : "cpu") << "\n";
  if (insideCount > 0) {
    out << "  " << insideCount << " cells inside buildings left out; the figures below are of the other "
        << judged << "\n";
  }
  out << "  clock: " << ClockText(request) << "; rule: " << RuleText(request) << "\n";
  out << "  sun above the horizon in " << series.StepsAboveHorizon() << " of " << series.steps.size()
      << " steps; period " << series.PeriodMinutes() << " min\n";
  out << "  mean sunshine " << Format("%.1f", sunshineSum / count) << " min, mean valid (runs >= "
      << request.minRunMinutes << " min) " << Format("%.1f", validSum / count) << " min\n";
  out << "  passing (valid >= " << request.requireMinutes << " min every day): " << passing << " of "
      << judged << " (" << Format("%.1f", 100.0 * passing / count) << " %)\n";
  for (const std::string& path : written) out << "  wrote " << path << "\n";
  out << "  time " << Format("%.2f", seconds) << " s\n";
}

int Run(const Request& request, std::ostream& out, std::ostream& err, bool showProgress) {
  const auto started = std::chrono::steady_clock::now();
  // Everything is read and checked before anything is computed.
  const Targets targets = LoadTargets(request);
  for (const std::string& warning : targets.warnings) err << "zenora: warning: " << warning << "\n";
  const SunSeries series = BuildSunSeries(request.site, request.dates, request.fromMinute,
                                          request.toMinute, request.stepMinutes);
  CheckWorkload(targets.samples.Count(), series.StepsPerDay());
  std::vector<std::string> outputPaths;
  for (const std::string& name : OutputNames(request.mode)) {
    outputPaths.push_back((std::filesystem::path(request.outDirectory) / name).string());
  }
  CheckOutputsAreNotInputs(outputPaths, {request.scenePath, request.pointsPath, request.facesPath});
  if (series.StepsAboveHorizon() == 0) {
    out << "note: the sun never rises above the horizon during the period; all results are zero\n";
  }

  Progress progress(&err, showProgress);
  const AnalysisResult result = Analyse(request, targets, series, &progress);
  const std::vector<std::string> written = WriteResults(request, targets, series, result);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  PrintSummary(out, request, series, result, written, seconds);
  return kExitOk;
}

}  // namespace

int RunCommandLine(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
                   bool showProgress) {
  const ParsedCommandLine parsed = ParseCommandLine(arguments);
  if (!parsed.request) {
    if (!parsed.helpText.empty()) out << parsed.helpText;
    if (!parsed.errorText.empty()) err << "zenora: error: " << parsed.errorText << "\n";
    return parsed.exitCode;
  }
  try {
    return Run(*parsed.request, out, err, showProgress);
  } catch (const UsageError& error) {
    err << "zenora: error: " << error.what() << "\n";
    return kExitUsage;
  } catch (const InputError& error) {
    err << "zenora: error: " << error.what() << "\n";
    return kExitInput;
  } catch (const OutputError& error) {
    err << "zenora: error: " << error.what() << "\n";
    return kExitOutput;
  } catch (const std::exception& error) {
    err << "zenora: error: " << error.what() << "\n";
    return kExitFailure;
  }
}

}  // namespace zenora::tool
