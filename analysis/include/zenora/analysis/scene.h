#ifndef ZENORA_ANALYSIS_SCENE_H
#define ZENORA_ANALYSIS_SCENE_H

// A study's geometry: obstacles as a triangle soup in the layout every
// library takes, and sample points.

#include <string>
#include <vector>

namespace zenora::analysis {

// Nine parallel coordinate arrays, the layout every library takes.
struct TriangleSoup {
  std::vector<double> v1x, v1y, v1z, v2x, v2y, v2z, v3x, v3y, v3z;
  std::vector<int> group;            // per triangle, an index into groupNames
  std::vector<std::string> groupNames;

  int Count() const { return static_cast<int>(v1x.size()); }
  void Add(double ax, double ay, double az, double bx, double by, double bz, double cx, double cy,
           double cz, int groupIndex = 0);
  void Append(const TriangleSoup& other);  // groups renumbered after ours
  int GroupIndex(const std::string& name) const;  // -1 when absent
};

struct Bounds {
  double minX = 0, minY = 0, minZ = 0, maxX = 0, maxY = 0, maxZ = 0;
  bool empty = true;
  void Include(double x, double y, double z);
  double Diagonal() const;
};

Bounds BoundsOf(const TriangleSoup& soup);

struct PointSet {
  std::vector<double> x, y, z;
  int Count() const { return static_cast<int>(x.size()); }
};

}  // namespace zenora::analysis

#endif
