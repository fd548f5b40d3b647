#ifndef ZENORA_TOOLS_SCENE_IO_H
#define ZENORA_TOOLS_SCENE_IO_H

// Scenes and sample points: Wavefront OBJ obstacles, CSV points and the
// built-in demo block. Every reading error is an InputError whose message
// names the file and, where there is one, the line.

#include <stdexcept>
#include <string>
#include <vector>

#include <zenora/analysis/scene.h>

namespace zenora::tool {

using namespace zenora::analysis;

class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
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
