#ifndef ZENORA_TOOLS_OUTPUTS_H
#define ZENORA_TOOLS_OUTPUTS_H

// Result files. Everything is formatted in memory first; OutputSet then
// writes each file under a temporary name and renames them only when all
// were written, so a failure never leaves a partial result.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <zenora/analysis/study.h>
#include "image.h"

namespace zenora::tool {

using namespace zenora::analysis;

class OutputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class OutputSet {
 public:
  explicit OutputSet(std::string directory) : directory_(std::move(directory)) {}
  void Add(const std::string& fileName, std::vector<uint8_t> contents);
  void Add(const std::string& fileName, const std::string& contents);
  // Creates the directory if needed; returns the paths written. Throws
  // OutputError, having removed every temporary file.
  std::vector<std::string> Commit();

 private:
  std::string directory_;
  std::vector<std::pair<std::string, std::vector<uint8_t>>> files_;
};

// One row per sample: index, the sample's id when `ids` holds them,
// coordinates, then the results; grid results end with inside_building (1
// for a cell inside an obstacle).
std::string ResultsCsv(const char* indexColumn, const PointSet& samples,
                       const std::vector<SampleResult>& results, bool withInsideColumn = false,
                       const std::vector<std::string>* ids = nullptr);

// Binary little-endian PLY of the listed triangles of the soup,
// coloured per face. Each triangle gets its own three vertices carrying the
// face colour as well, since some programs read colours only from vertices.
std::vector<uint8_t> FacesPly(const TriangleSoup& soup, const std::vector<int>& triangles,
                              const std::vector<Rgb>& faceColours);

}  // namespace zenora::tool

#endif
