#include "scene_io.h"

#include <tiny_obj_loader.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <fstream>
#include <set>
#include <sstream>
#include <string_view>

namespace zenora::tool {
namespace {

std::string_view Trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

bool ParseNumber(std::string_view text, double* value) {
  text = Trim(text);
  if (text.empty()) return false;
  if (text.front() == '+') text.remove_prefix(1);
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return error == std::errc() && end == text.data() + text.size() && std::isfinite(*value);
}

bool ParseInteger(std::string_view text, long long* value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return error == std::errc() && end == text.data() + text.size();
}

std::vector<std::string_view> SplitWhitespace(std::string_view text) {
  std::vector<std::string_view> tokens;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t start = text.find_first_not_of(" \t", pos);
    if (start == std::string_view::npos) break;
    const size_t end = std::min(text.find_first_of(" \t", start), text.size());
    tokens.push_back(text.substr(start, end - start));
    pos = end;
  }
  return tokens;
}

std::string ReadWholeFile(const std::string& path, const char* what) {
  std::ifstream stream(path, std::ios::binary);
  if (!stream) throw InputError(path + ": cannot open " + what + " file");
  std::ostringstream contents;
  contents << stream.rdbuf();
  if (stream.bad()) throw InputError(path + ": cannot read " + what + " file");
  return contents.str();
}

std::string At(const std::string& name, int line) { return name + ":" + std::to_string(line) + ": "; }

// Keywords of the OBJ format that carry no polygon data here but are legal.
bool IsOtherObjKeyword(std::string_view keyword) {
  static const std::set<std::string_view> kKeywords = {
      "vt", "vn", "vp", "l", "p", "g", "o", "s", "mg", "usemtl", "mtllib", "cstype", "deg",
      "bmat", "step", "curv", "curv2", "surf", "parm", "trim", "hole", "scrv", "sp", "end",
      "con", "lod", "bevel", "c_interp", "d_interp", "usemap", "maplib", "shadow_obj",
      "trace_obj", "ctech", "stech"};
  return kKeywords.contains(keyword);
}

// tinyobjloader skips what it cannot read without saying where; this pass
// finds the first bad line so the message can name it.
void CheckObjLines(const std::string& text, const std::string& name) {
  long long vertexCount = 0;
  struct FaceReference {
    int line;
    long long index;
  };
  std::vector<FaceReference> forwardReferences;
  int lineNumber = 0;
  size_t faceCount = 0;
  std::istringstream lines(text);
  std::string rawLine;
  while (std::getline(lines, rawLine)) {
    ++lineNumber;
    std::string_view line = rawLine;
    if (const auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    const auto tokens = SplitWhitespace(Trim(line));
    if (tokens.empty()) continue;
    const std::string_view keyword = tokens[0];
    if (keyword == "v") {
      double coordinate = 0;
      if (tokens.size() < 4) {
        throw InputError(At(name, lineNumber) + "vertex needs three coordinates");
      }
      for (size_t i = 1; i < tokens.size(); ++i) {
        if (!ParseNumber(tokens[i], &coordinate)) {
          throw InputError(At(name, lineNumber) + "bad vertex coordinate '" +
                           std::string(tokens[i]) + "'");
        }
      }
      ++vertexCount;
    } else if (keyword == "f") {
      if (tokens.size() < 4) throw InputError(At(name, lineNumber) + "face needs at least three vertices");
      for (size_t i = 1; i < tokens.size(); ++i) {
        const std::string_view reference = tokens[i].substr(0, tokens[i].find('/'));
        long long index = 0;
        if (!ParseInteger(reference, &index) || index == 0) {
          throw InputError(At(name, lineNumber) + "bad face vertex '" + std::string(tokens[i]) + "'");
        }
        if (index < 0) {
          if (-index > vertexCount) {
            throw InputError(At(name, lineNumber) + "face vertex " + std::to_string(index) +
                             " refers before the first vertex");
          }
        } else if (index > vertexCount) {
          forwardReferences.push_back({lineNumber, index});
        }
      }
      ++faceCount;
    } else if (!IsOtherObjKeyword(keyword)) {
      throw InputError(At(name, lineNumber) + "unknown OBJ statement '" + std::string(keyword) + "'");
    }
  }
  for (const FaceReference& reference : forwardReferences) {
    if (reference.index > vertexCount) {
      throw InputError(At(name, reference.line) + "face vertex " + std::to_string(reference.index) +
                       " does not exist (the file has " + std::to_string(vertexCount) + " vertices)");
    }
  }
  if (faceCount == 0) throw InputError(name + ": no faces: the scene is empty");
}

}  // namespace

TriangleSoup ParseObj(const std::string& text, const std::string& name) {
  CheckObjLines(text, name);
  tinyobj::ObjReaderConfig config;
  config.triangulate = true;
  config.vertex_color = false;
  tinyobj::ObjReader reader;
  if (!reader.ParseFromString(text, "", config)) {
    std::string message = Trim(reader.Error()).empty() ? "cannot parse" : std::string(Trim(reader.Error()));
    std::replace(message.begin(), message.end(), '\n', ' ');
    throw InputError(name + ": " + message);
  }
  const auto& vertices = reader.GetAttrib().vertices;
  TriangleSoup soup;
  for (const tinyobj::shape_t& shape : reader.GetShapes()) {
    const auto& mesh = shape.mesh;
    if (mesh.indices.empty()) continue;
    std::string groupName = shape.name.empty() ? "default" : shape.name;
    int groupIndex = soup.GroupIndex(groupName);
    if (groupIndex < 0) {
      soup.groupNames.push_back(groupName);
      groupIndex = static_cast<int>(soup.groupNames.size()) - 1;
    }
    size_t offset = 0;
    for (const unsigned char cornerCount : mesh.num_face_vertices) {
      if (cornerCount == 3) {
        double corner[3][3];
        for (int c = 0; c < 3; ++c) {
          const int vertex = mesh.indices[offset + c].vertex_index;
          for (int axis = 0; axis < 3; ++axis) corner[c][axis] = vertices[3 * vertex + axis];
        }
        soup.Add(corner[0][0], corner[0][1], corner[0][2], corner[1][0], corner[1][1], corner[1][2],
                 corner[2][0], corner[2][1], corner[2][2], groupIndex);
      }
      offset += cornerCount;
    }
  }
  if (soup.Count() == 0) throw InputError(name + ": no faces: the scene is empty");
  return soup;
}

TriangleSoup LoadObj(const std::string& path) { return ParseObj(ReadWholeFile(path, "OBJ"), path); }

PointSet ParsePointsCsv(const std::string& text, const std::string& name) {
  PointSet points;
  std::istringstream lines(text);
  std::string rawLine;
  int lineNumber = 0;
  bool sawContent = false;
  while (std::getline(lines, rawLine)) {
    ++lineNumber;
    const std::string_view line = Trim(rawLine);
    if (line.empty() || line.front() == '#') continue;
    std::vector<std::string_view> fields;
    size_t start = 0;
    while (true) {
      const size_t comma = line.find(',', start);
      fields.push_back(line.substr(start, comma == std::string_view::npos ? line.npos : comma - start));
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
    double coordinates[3] = {0, 0, 0};
    bool numeric = fields.size() == 3;
    for (size_t i = 0; numeric && i < 3; ++i) numeric = ParseNumber(fields[i], &coordinates[i]);
    const bool firstLine = !sawContent;
    sawContent = true;
    if (!numeric) {
      // A header such as "x,y,z" is allowed on the first line only.
      const bool looksLikeHeader =
          firstLine && fields.size() == 3 &&
          std::none_of(fields.begin(), fields.end(), [](std::string_view field) {
            double ignored = 0;
            return ParseNumber(field, &ignored);
          });
      if (looksLikeHeader) continue;
      throw InputError(At(name, lineNumber) + "expected three numbers x,y,z, got '" +
                       std::string(line) + "'");
    }
    points.x.push_back(coordinates[0]);
    points.y.push_back(coordinates[1]);
    points.z.push_back(coordinates[2]);
  }
  if (points.Count() == 0) throw InputError(name + ": no points");
  return points;
}

PointSet LoadPointsCsv(const std::string& path) {
  return ParsePointsCsv(ReadWholeFile(path, "points"), path);
}

void AddBox(TriangleSoup* soup, double minX, double minY, double minZ, double maxX, double maxY,
            double maxZ, int groupIndex) {
  // Corners: bit 0 picks x, bit 1 y, bit 2 z.
  auto corner = [&](int bits, int axis) {
    if (axis == 0) return (bits & 1) ? maxX : minX;
    if (axis == 1) return (bits & 2) ? maxY : minY;
    return (bits & 4) ? maxZ : minZ;
  };
  // Each face as a quad of corners, counter-clockwise seen from outside.
  static constexpr int kQuads[6][4] = {
      {0, 2, 3, 1},  // floor
      {4, 5, 7, 6},  // roof
      {0, 1, 5, 4},  // south wall
      {2, 6, 7, 3},  // north wall
      {0, 4, 6, 2},  // west wall
      {1, 3, 7, 5},  // east wall
  };
  for (const auto& quad : kQuads) {
    for (const auto& triangle : {std::array<int, 3>{quad[0], quad[1], quad[2]},
                                 std::array<int, 3>{quad[0], quad[2], quad[3]}}) {
      soup->Add(corner(triangle[0], 0), corner(triangle[0], 1), corner(triangle[0], 2),
                corner(triangle[1], 0), corner(triangle[1], 1), corner(triangle[1], 2),
                corner(triangle[2], 0), corner(triangle[2], 1), corner(triangle[2], 2), groupIndex);
    }
  }
}

const std::vector<BoxBuilding>& DemoBuildings() {
  // A small residential block: slabs and a tower of different heights.
  static const std::vector<BoxBuilding> kBuildings = {
      {"slab_south", 20, 18, 62, 30, 18},
      {"tower", 92, 22, 108, 38, 45},
      {"terrace", 28, 78, 70, 88, 9},
      {"block_east", 112, 84, 130, 112, 24},
  };
  return kBuildings;
}

DemoSite DemoSiteArea() { return {0, 0, 150, 140}; }

TriangleSoup DemoScene() {
  TriangleSoup soup;
  for (const BoxBuilding& building : DemoBuildings()) {
    soup.groupNames.push_back(building.name);
    AddBox(&soup, building.minX, building.minY, 0.0, building.maxX, building.maxY, building.height,
           static_cast<int>(soup.groupNames.size()) - 1);
  }
  return soup;
}

}  // namespace zenora::tool
