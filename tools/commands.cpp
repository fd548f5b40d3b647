#include "commands.h"

#include <zenora/Zenora_C.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <ostream>

#include "analysis.h"
#include "cli.h"
#include "heat_map.h"
#include "outputs.h"
#include "scene_io.h"
#include "sun_series.h"

namespace zenora::tool {
namespace {

// Bytes of per-step marks held for one day; beyond this the run would not
// fit in memory (nor in the 32-bit indices of the GPU libraries).
constexpr long long kMaxSampleSteps = 1LL << 28;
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
    const Bounds bounds = BoundsOf(scene);
    area = {bounds.minX, bounds.minY, bounds.maxX, bounds.maxY};
  }
  GridSpec grid;
  grid.originX = area.minX;
  grid.originY = area.minY;
  grid.spacing = request.gridSpacing;
  grid.height = request.gridHeight;
  // The small allowance keeps an area that is a whole number of cells from
  // losing its last cell to rounding.
  const double columns = std::floor((area.maxX - area.minX) / grid.spacing + 1e-9);
  const double rows = std::floor((area.maxY - area.minY) / grid.spacing + 1e-9);
  if (columns < 1 || rows < 1) {
    throw UsageError("--spacing: " + Format("%g", grid.spacing) +
                     " m is larger than the grid area (" + Format("%g", area.maxX - area.minX) + " x " +
                     Format("%g", area.maxY - area.minY) + " m)");
  }
  if (columns * rows > kMaxGridPoints) {
    throw UsageError("--spacing: the grid would have " + Format("%.0f", columns * rows) +
                     " points, more than " + std::to_string(kMaxGridPoints) + "; use a coarser spacing");
  }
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

std::vector<Rgb> ColoursOf(const std::vector<double>& values, double lo, double hi, int ramp) {
  std::vector<int32_t> red(values.size()), green(values.size()), blue(values.size());
  NumbersToRGB(values.data(), static_cast<int32_t>(values.size()), lo, hi, ramp, red.data(),
               green.data(), blue.data());
  std::vector<Rgb> colours(values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    colours[i] = {static_cast<uint8_t>(red[i]), static_cast<uint8_t>(green[i]), static_cast<uint8_t>(blue[i])};
  }
  return colours;
}

std::string PeriodText(const Request& request, const SunSeries& series) {
  std::string text = FormatDate(request.dates.first);
  if (request.dates.last != request.dates.first) text += ".." + FormatDate(request.dates.last);
  text += ' ';
  text += FormatClock(request.fromMinute);
  text += '-';
  text += request.toMinute == 1440 ? std::string("24:00") : FormatClock(request.toMinute);
  text += " step ";
  text += std::to_string(series.stepMinutes);
  text += " min";
  return text;
}

int Run(const Request& request, std::ostream& out, std::ostream& err, bool showProgress) {
  const auto started = std::chrono::steady_clock::now();
  const char* modeName = request.mode == Mode::kGrid     ? "grid"
                         : request.mode == Mode::kPoints ? "points"
                         : request.mode == Mode::kFaces  ? "faces"
                                                         : "demo";

  // Inputs first: nothing is computed on a scene that does not load.
  TriangleSoup scene;
  if (request.mode == Mode::kDemo) {
    scene = DemoScene();
  } else if (!request.scenePath.empty()) {
    scene = LoadObj(request.scenePath);
  }
  PointSet points;
  FaceSamples faces;
  std::vector<int> faceTriangles;
  if (request.mode == Mode::kPoints) points = LoadPointsCsv(request.pointsPath);
  if (request.mode == Mode::kFaces) {
    if (!request.facesPath.empty()) {
      const TriangleSoup mesh = LoadObj(request.facesPath);
      const int first = scene.Count();
      scene.Append(mesh);
      for (int i = first; i < scene.Count(); ++i) faceTriangles.push_back(i);
    } else {
      const int group = scene.GroupIndex(request.facesGroup);
      if (group < 0) {
        std::string names;
        for (const std::string& name : scene.groupNames) names += (names.empty() ? "" : ", ") + name;
        throw UsageError("--group: no group '" + request.facesGroup + "' in " + request.scenePath +
                         " (its groups: " + names + ")");
      }
      for (int i = 0; i < scene.Count(); ++i) {
        if (scene.group[static_cast<size_t>(i)] == group) faceTriangles.push_back(i);
      }
    }
    faces = FaceCentres(scene, faceTriangles);
  }
  GridSpec grid;
  if (request.mode == Mode::kGrid || request.mode == Mode::kDemo) grid = MakeGrid(request, scene);

  const SunSeries series = BuildSunSeries(request.site, request.dates, request.fromMinute,
                                          request.toMinute, request.stepMinutes);
  const int sampleCount = request.mode == Mode::kPoints  ? points.Count()
                          : request.mode == Mode::kFaces ? faces.centres.Count()
                                                         : grid.Count();
  CheckWorkload(sampleCount, series.StepsPerDay());

  const std::string prefix = request.mode == Mode::kDemo ? "demo" : std::string("sunshine_") + modeName;
  const std::filesystem::path outDirectory(request.outDirectory);
  std::vector<std::string> outputNames{prefix + ".csv"};
  if (request.mode == Mode::kGrid || request.mode == Mode::kDemo) outputNames.push_back(prefix + ".png");
  if (request.mode == Mode::kFaces) outputNames.push_back(prefix + ".ply");
  {
    std::vector<std::string> outputPaths;
    for (const std::string& name : outputNames) outputPaths.push_back((outDirectory / name).string());
    CheckOutputsAreNotInputs(outputPaths, {request.scenePath, request.pointsPath, request.facesPath});
  }

  if (series.StepsAboveHorizon() == 0) {
    out << "note: the sun never rises above the horizon during the period; all results are zero\n";
  }

  Progress progress(&err, showProgress);
  ExecOptions exec;
  exec.backend = request.backend;
  exec.threads = request.threads;
  exec.progress = &progress;
  const RuleOptions rule{request.minRunMinutes, request.requireMinutes};
  AnalysisResult result;
  const PointSet* samples = nullptr;
  PointSet gridPoints;
  switch (request.mode) {
    case Mode::kGrid:
    case Mode::kDemo:
      gridPoints = GridSamples(grid);
      samples = &gridPoints;
      result = AnalyseGrid(scene, grid, series, rule, exec);
      break;
    case Mode::kPoints:
      samples = &points;
      result = AnalysePoints(scene, points, series, rule, exec);
      break;
    case Mode::kFaces:
      samples = &faces.centres;
      result = AnalyseFaces(scene, faces, series, rule, exec);
      break;
  }

  const double legendMin = request.legendMin.value_or(0.0);
  const double legendMax = request.legendMax.value_or(static_cast<double>(series.PeriodMinutes()));
  std::vector<double> sunshine(result.samples.size());
  for (size_t i = 0; i < sunshine.size(); ++i) sunshine[i] = result.samples[i].sunshineMinutes;

  OutputSet outputs(request.outDirectory);
  outputs.Add(outputNames[0], ResultsCsv(request.mode == Mode::kFaces ? "face" : "point", *samples,
                                         result.samples));
  if (request.mode == Mode::kGrid || request.mode == Mode::kDemo) {
    HeatMapRequest picture;
    picture.grid = &grid;
    picture.minutes = &sunshine;
    const TriangleSoup aboveGrid = ClipAtPlane(scene, grid.height);
    picture.obstacles = &aboveGrid;
    picture.legendMin = legendMin;
    picture.legendMax = legendMax;
    picture.ramp = request.ramp;
    picture.northDegrees = request.site.northDegrees;
    picture.titleLines = {
        std::string(request.mode == Mode::kDemo ? "DEMO " : "") + "SUNSHINE " + PeriodText(request, series),
        "LAT " + Format("%.3f", request.site.latitude) + " LON " + Format("%.3f", request.site.longitude) +
            " TZ " + Format("%+.2f", request.site.timeZone) + "  GRID " + Format("%g", grid.spacing) +
            " M AT Z " + Format("%g", grid.height)};
    const std::vector<uint8_t> png = EncodePng(RenderHeatMap(picture));
    if (png.empty()) throw OutputError((outDirectory / outputNames[1]).string() + ": cannot encode the PNG");
    outputs.Add(outputNames[1], png);
  }
  if (request.mode == Mode::kFaces) {
    outputs.Add(outputNames[1],
                FacesPly(scene, faceTriangles, ColoursOf(sunshine, legendMin, legendMax, request.ramp)));
  }
  const std::vector<std::string> written = outputs.Commit();

  int passing = 0;
  double sunshineSum = 0;
  double validSum = 0;
  for (const SampleResult& sample : result.samples) {
    passing += sample.pass ? 1 : 0;
    sunshineSum += sample.sunshineMinutes;
    validSum += sample.validMinutes;
  }
  const double count = std::max<double>(1, static_cast<double>(result.samples.size()));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  out << "zenora " << modeName << ": " << result.samples.size() << " samples, "
      << series.steps.size() << " steps (" << series.days.size() << " day"
      << (series.days.size() == 1 ? "" : "s") << ", " << PeriodText(request, series)
      << ", sun at mid-step), backend " << (request.backend == Backend::kGpu ? "gpu" : "cpu") << "\n";
  out << "  sun above the horizon in " << series.StepsAboveHorizon() << " of " << series.steps.size()
      << " steps; period " << series.PeriodMinutes() << " min\n";
  out << "  mean sunshine " << Format("%.1f", sunshineSum / count) << " min, mean valid (runs >= "
      << request.minRunMinutes << " min) " << Format("%.1f", validSum / count) << " min\n";
  out << "  passing (valid >= " << request.requireMinutes << " min every day): " << passing << " of "
      << result.samples.size() << " (" << Format("%.1f", 100.0 * passing / count) << " %)\n";
  for (const std::string& path : written) out << "  wrote " << path << "\n";
  out << "  time " << Format("%.2f", seconds) << " s\n";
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
