#include "outputs.h"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "image.h"

namespace zenora::tool {
namespace {

std::string ShortestText(double value) {
  char text[32];
  const auto [end, error] = std::to_chars(text, text + sizeof text, value);
  return error == std::errc() ? std::string(text, end) : std::string("nan");
}

template <typename T>
void AppendLittleEndian(std::vector<uint8_t>* bytes, T value) {
  uint8_t raw[sizeof(T)];
  std::memcpy(raw, &value, sizeof(T));
  if constexpr (std::endian::native == std::endian::big) std::reverse(raw, raw + sizeof(T));
  bytes->insert(bytes->end(), raw, raw + sizeof(T));
}

}  // namespace

void OutputSet::Add(const std::string& fileName, std::vector<uint8_t> contents) {
  files_.emplace_back(fileName, std::move(contents));
}

void OutputSet::Add(const std::string& fileName, const std::string& contents) {
  files_.emplace_back(fileName, std::vector<uint8_t>(contents.begin(), contents.end()));
}

std::vector<std::string> OutputSet::Commit() {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path directory = directory_.empty() ? fs::path(".") : fs::path(directory_);
  fs::create_directories(directory, error);
  if (!fs::is_directory(directory)) {
    throw OutputError("--out " + directory_ + ": not a directory and cannot be created");
  }
  std::vector<fs::path> temporaries;
  std::vector<std::string> written;
  auto removeTemporaries = [&] {
    for (const fs::path& path : temporaries) fs::remove(path, error);
  };
  for (const auto& [name, contents] : files_) {
    const fs::path temporary = directory / ("." + name + ".tmp" + std::to_string(getpid()));
    temporaries.push_back(temporary);
    std::ofstream stream(temporary, std::ios::binary | std::ios::trunc);
    stream.write(reinterpret_cast<const char*>(contents.data()),
                 static_cast<std::streamsize>(contents.size()));
    stream.close();
    if (!stream) {
      removeTemporaries();
      throw OutputError((directory / name).string() + ": cannot write");
    }
  }
  for (size_t i = 0; i < files_.size(); ++i) {
    const fs::path target = directory / files_[i].first;
    fs::rename(temporaries[i], target, error);
    if (error) {
      removeTemporaries();
      throw OutputError(target.string() + ": cannot write (" + error.message() + ")");
    }
    written.push_back(target.string());
  }
  return written;
}

std::string ResultsCsv(const char* indexColumn, const PointSet& samples,
                       const std::vector<SampleResult>& results, bool withInsideColumn,
                       const std::vector<std::string>* ids) {
  const bool withIds = ids != nullptr && !ids->empty();
  std::string csv = std::string(indexColumn) + (withIds ? ",id" : "") +
                    ",x,y,z,sunshine_min,valid_min,longest_run_min,worst_day_valid_min,pass" +
                    (withInsideColumn ? ",inside_building\n" : "\n");
  for (int i = 0; i < samples.Count(); ++i) {
    const SampleResult& result = results[static_cast<size_t>(i)];
    csv += std::to_string(i);
    if (withIds) csv += ',' + (*ids)[static_cast<size_t>(i)];
    csv += ',' + ShortestText(samples.x[i]) + ',' + ShortestText(samples.y[i]) +
           ',' + ShortestText(samples.z[i]) + ',' + std::to_string(result.sunshineMinutes) + ',' +
           std::to_string(result.validMinutes) + ',' + std::to_string(result.longestRunMinutes) +
           ',' + std::to_string(result.worstDayValidMinutes) + ',' + (result.pass ? "1" : "0");
    if (withInsideColumn) csv += result.insideSolid ? ",1" : ",0";
    csv += '\n';
  }
  return csv;
}

std::vector<uint8_t> FacesPly(const TriangleSoup& soup, const std::vector<int>& triangles,
                              const std::vector<Rgb>& faceColours) {
  const int count = static_cast<int>(triangles.size());
  const std::string header =
      "ply\nformat binary_little_endian 1.0\ncomment zenora sunshine minutes per face\n"
      "element vertex " + std::to_string(3 * count) +
      "\nproperty float x\nproperty float y\nproperty float z\n"
      "property uchar red\nproperty uchar green\nproperty uchar blue\n"
      "element face " + std::to_string(count) +
      "\nproperty list uchar int vertex_indices\n"
      "property uchar red\nproperty uchar green\nproperty uchar blue\nend_header\n";
  std::vector<uint8_t> bytes(header.begin(), header.end());
  for (int face = 0; face < count; ++face) {
    const int i = triangles[static_cast<size_t>(face)];
    const Rgb colour = faceColours[static_cast<size_t>(face)];
    const double corners[3][3] = {{soup.v1x[i], soup.v1y[i], soup.v1z[i]},
                                  {soup.v2x[i], soup.v2y[i], soup.v2z[i]},
                                  {soup.v3x[i], soup.v3y[i], soup.v3z[i]}};
    for (const auto& corner : corners) {
      for (const double coordinate : corner) AppendLittleEndian(&bytes, static_cast<float>(coordinate));
      bytes.push_back(colour.red), bytes.push_back(colour.green), bytes.push_back(colour.blue);
    }
  }
  for (int face = 0; face < count; ++face) {
    const Rgb colour = faceColours[static_cast<size_t>(face)];
    bytes.push_back(3);
    for (int corner = 0; corner < 3; ++corner) AppendLittleEndian(&bytes, static_cast<int32_t>(3 * face + corner));
    bytes.push_back(colour.red), bytes.push_back(colour.green), bytes.push_back(colour.blue);
  }
  return bytes;
}

}  // namespace zenora::tool
