#ifndef ZENORA_GEOMETRY_ZENORA_BVH_BUILD_H
#define ZENORA_GEOMETRY_ZENORA_BVH_BUILD_H

// Host-side construction of the hierarchy of <zenora/bvh.h>: binned
// surface-area heuristic, built in parallel. The arrays are what a back-end
// uploads; View() points at the host copies.

#include <zenora/bvh.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zenora::geom {

struct Bvh {
  std::vector<BvhNode> nodes;
  std::vector<int32_t> order;
  int32_t boxedCount = 0;
  double magnitude = 0;

  // soupInLeafOrder: the traversals will get the soup of LeafOrderedSoup.
  BvhView View(bool soupInLeafOrder = false) const {
    return BvhView{nodes.data(), static_cast<int32_t>(nodes.size()), order.data(), boxedCount,
                   static_cast<int32_t>(order.size()), magnitude, soupInLeafOrder ? 1 : 0};
  }

  // Everything a back-end keeps besides the soup: nodes and order.
  std::size_t Bytes() const {
    return nodes.size() * sizeof(BvhNode) + order.size() * sizeof(int32_t);
  }
};

// The soup's nine arrays rearranged so that entry e holds triangle
// order[e]: what a back-end uploads instead of the caller's order, so the
// triangles of a leaf are adjacent in memory (no bytes beyond the soup).
struct LeafOrderedSoup {
  std::vector<double> x1, y1, z1, x2, y2, z2, x3, y3, z3;

  TriangleSoupView View() const {
    return {x1.data(), y1.data(), z1.data(), x2.data(), y2.data(),
            z2.data(), x3.data(), y3.data(), z3.data()};
  }
};

LeafOrderedSoup MakeLeafOrderedSoup(const Bvh& bvh, const TriangleSoupView& soup);

// Builds over triangles 0 .. count-1 (nothing for count <= 0). The result
// depends only on the soup, not on the number of threads. Built with
// ZENORA_CULLING_SERIAL (the GPU libraries' copy), on the calling thread.
Bvh BuildBvh(const TriangleSoupView& soup, int count);

// The same hierarchy, always built on the calling thread.
Bvh BuildBvhOnCallingThread(const TriangleSoupView& soup, int count);

}  // namespace zenora::geom

#endif
