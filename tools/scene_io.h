#ifndef ZENORA_TOOLS_SCENE_IO_H
#define ZENORA_TOOLS_SCENE_IO_H

// Scenes and sample points: Wavefront OBJ obstacles, CSV points and the
// built-in demo block. Every reading error is an InputError whose message
// names the file and, where there is one, the line; quoted input is passed
// through EchoText. Sizes are bounded by the limits of input_limits.h.

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <zenora/analysis/scene.h>

namespace zenora::tool {

using namespace zenora::analysis;

class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reading an input: the file must be a regular file of at most
// kMaxInputFileBytes; every read is checked, and a file that ends before
// its size (truncated while being read) is an error, never a shorter input.
// Lines end at LF, CR LF or a lone CR; a leading UTF-8 byte order mark is
// skipped; a NUL byte or a line longer than kMaxLineBytes is an error.
// `readCall` stands for read(2) (tests pass a failing one).
using ReadCall = long (*)(int fd, void* buffer, unsigned long bytes);

// Triangulated obstacles in metres, z up. Throws InputError for a missing,
// unreadable or oversized file, a malformed line (file and line named), a
// face vertex that does not exist, or a file without any face. '#' starts
// a comment anywhere on a line. Polygons are split by ear clipping in their
// own plane (a convex polygon as a fan from its first corner), keeping
// their winding; faces before any g/o line form the group "default".
TriangleSoup LoadObj(const std::string& path, ReadCall readCall = nullptr);
// Same, from text (the name is used in messages).
TriangleSoup ParseObj(std::string_view text, const std::string& name);

// Sample points from a CSV file: blank lines and lines starting with '#' are
// skipped. The first line may be a header naming the columns (any order,
// any case): x, y and z, optionally nx, ny and nz (a window's normal) and id
// (kept in the results); other columns are ignored. Without a header a line
// is x,y,z or x,y,z,nx,ny,nz. Throws InputError.
struct PointTable {
  PointSet points;
  PointSet normals;              // empty, or one per point
  std::vector<std::string> ids;  // empty, or one per point
};
PointTable LoadPointTable(const std::string& path, ReadCall readCall = nullptr);
PointTable ParsePointTable(std::string_view text, const std::string& name);
// The points alone.
PointSet LoadPointsCsv(const std::string& path, ReadCall readCall = nullptr);
PointSet ParsePointsCsv(std::string_view text, const std::string& name);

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
