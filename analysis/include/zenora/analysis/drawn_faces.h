#ifndef ZENORA_ANALYSIS_DRAWN_FACES_H
#define ZENORA_ANALYSIS_DRAWN_FACES_H

// Faces as the user drew them: a polygon of the file (a quad window) is one
// result, made from samples spread over its triangles. Each sample stands
// for a part of the face's area, and the face's minutes are the samples'
// minutes weighted by those areas. A host reads the polygons with the
// scene and passes each triangle's polygon in.

#include <cstdint>
#include <optional>
#include <vector>

#include <zenora/analysis/study.h>

namespace zenora::analysis {

struct DrawnFaceSamples {
  FaceSamples samples;               // judged like face centres, each on its own triangle
  std::vector<double> area;          // per sample: the square metres it stands for
  std::vector<int32_t> row;          // per sample: its drawn face's row
  PointSet rowCentres;               // per row: the face's centroid (area-weighted)
  std::vector<int32_t> rowOfTriangle;  // per listed triangle, in the order given
  int RowCount() const { return rowCentres.Count(); }
};

// Samples of the drawn faces that the listed triangles of `soup` belong to;
// `polygonOf` gives each triangle of the soup its drawn face. Rows follow
// the first appearance of each face in `triangles`. Without `spacing` each
// triangle is one sample at its centroid, standing for its area. With
// `spacing` each face is covered by square cells of that size laid in its
// own plane (aligned with its first edge, from its lowest corner), and
// every piece of a triangle inside a cell is a sample at the piece's
// centroid, standing for the piece's area; a triangle seen edge-on in the
// face's plane stays one sample. Throws std::invalid_argument when there
// would be more than `maxSamples` samples; its message starts with the
// spacing ("0.001 m makes more than ..."), for the host to prefix with the
// name of its own option.
DrawnFaceSamples SampleDrawnFaces(const TriangleSoup& soup, const std::vector<int>& triangles,
                                  const std::vector<int32_t>& polygonOf, std::optional<double> spacing,
                                  int64_t maxSamples);

// One result per drawn face from its samples' results. The minutes
// (sunshine, valid, longest run, worst day's valid) are the area-weighted
// means of its samples', rounded to the nearest minute; a face passes when
// its worst day's valid minutes so rounded reach `requireMinutes`. Its
// worst day is that of its sample with the fewest worst-day valid minutes.
// A face without area weighs its samples equally.
std::vector<SampleResult> DrawnFaceResults(const DrawnFaceSamples& faces,
                                           const std::vector<SampleResult>& samples, int requireMinutes);

// A value per row spread to the listed triangles, in their order (the PLY
// colours each triangle by its face).
template <typename T>
std::vector<T> PerTriangle(const std::vector<T>& perRow, const DrawnFaceSamples& faces) {
  std::vector<T> perTriangle;
  perTriangle.reserve(faces.rowOfTriangle.size());
  for (const int32_t row : faces.rowOfTriangle) perTriangle.push_back(perRow[static_cast<size_t>(row)]);
  return perTriangle;
}

}  // namespace zenora::analysis

#endif
