#ifndef ZENORA_TRIANGLE_SOUP_TESTING_H
#define ZENORA_TRIANGLE_SOUP_TESTING_H

// The tests' triangle soup: triangles kept as the nine parallel arrays that
// every library's exports take (first vertex x, y, z; second; third), built
// from the geometry's own vertex type.

#include <zenora/ray_triangle.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace zenora::testing {

using Vec3 = geom::Vec3;

struct Triangle {
  Vec3 v1, v2, v3;
};

class TriangleSoup {
 public:
  TriangleSoup() = default;
  TriangleSoup(std::initializer_list<Triangle> triangles) {
    for (const Triangle& triangle : triangles) {
      Add(triangle);
    }
  }

  // count triangles with every coordinate `value`: an output soup in which
  // the entries a call leaves untouched show.
  static TriangleSoup Filled(int32_t count, double value) {
    TriangleSoup soup;
    for (std::vector<double>* array : {&soup.x1, &soup.y1, &soup.z1, &soup.x2, &soup.y2, &soup.z2, &soup.x3,
                                       &soup.y3, &soup.z3}) {
      array->assign(static_cast<std::size_t>(count), value);
    }
    return soup;
  }

  void Add(const Triangle& triangle) {
    Add(triangle.v1.x, triangle.v1.y, triangle.v1.z, triangle.v2.x, triangle.v2.y, triangle.v2.z,
        triangle.v3.x, triangle.v3.y, triangle.v3.z);
  }
  void Add(double ax, double ay, double az, double bx, double by, double bz, double cx, double cy,
           double cz) {
    x1.push_back(ax);
    y1.push_back(ay);
    z1.push_back(az);
    x2.push_back(bx);
    y2.push_back(by);
    z2.push_back(bz);
    x3.push_back(cx);
    y3.push_back(cy);
    z3.push_back(cz);
  }

  int32_t Count() const { return static_cast<int32_t>(x1.size()); }

  // The nine arrays as the shared geometry reads them.
  geom::TriangleSoupView View() const {
    return geom::TriangleSoupView{x1.data(), y1.data(), z1.data(), x2.data(), y2.data(),
                                  z2.data(), x3.data(), y3.data(), z3.data()};
  }

  Triangle At(int32_t index) const {
    return {{x1[index], y1[index], z1[index]}, {x2[index], y2[index], z2[index]}, {x3[index], y3[index], z3[index]}};
  }

  // Array 0..8 in the exports' order: x1, y1, z1, x2, ... z3.
  const std::vector<double>& Coordinates(int array) const {
    const std::vector<double>* arrays[9] = {&x1, &y1, &z1, &x2, &y2, &z2, &x3, &y3, &z3};
    return *arrays[array];
  }

  std::vector<double> x1, y1, z1, x2, y2, z2, x3, y3, z3;
};

// Pointer to the first entry, or null for an empty array (the libraries must
// not read arrays of count 0).
template <typename T>
const T* DataOrNull(const std::vector<T>& values) {
  return values.empty() ? nullptr : values.data();
}

}  // namespace zenora::testing

#endif
