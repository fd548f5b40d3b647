#ifndef ZENORA_TOOLS_SCENE_IO_H
#define ZENORA_TOOLS_SCENE_IO_H

// Scenes and sample points: Wavefront OBJ obstacles, CSV points and the
// built-in demo block. Every reading error is an InputError whose message
// names the file and, where there is one, the line.

#include <stdexcept>
#include <string>
#include <vector>

namespace zenora::tool {

class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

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

// Triangulated obstacles in metres, z up. Throws InputError for a missing or
// unreadable file, a malformed line, or a file without any face.
TriangleSoup LoadObj(const std::string& path);
// Same, from text (the name is used in messages).
TriangleSoup ParseObj(const std::string& text, const std::string& name);

// x,y,z per line; blank lines and lines starting with '#' are skipped, and
// the first line may be a header. Throws InputError.
PointSet LoadPointsCsv(const std::string& path);
PointSet ParsePointsCsv(const std::string& text, const std::string& name);

// The demo: a site with a few box buildings of different heights.
struct BoxBuilding {
  const char* name;
  double minX, minY, maxX, maxY, height;
};
const std::vector<BoxBuilding>& DemoBuildings();
struct DemoSite {
  double minX, minY, maxX, maxY;
};
DemoSite DemoSiteArea();
// A closed box (floor, walls and roof) as twelve triangles.
void AddBox(TriangleSoup* soup, double minX, double minY, double minZ, double maxX, double maxY,
            double maxZ, int groupIndex);
TriangleSoup DemoScene();

}  // namespace zenora::tool

#endif
