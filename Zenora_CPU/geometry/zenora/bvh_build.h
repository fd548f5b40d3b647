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

  BvhView View() const {
    return BvhView{nodes.data(), static_cast<int32_t>(nodes.size()), order.data(), boxedCount,
                   static_cast<int32_t>(order.size()), magnitude};
  }

  // Everything a back-end keeps besides the soup: nodes and order.
  std::size_t Bytes() const {
    return nodes.size() * sizeof(BvhNode) + order.size() * sizeof(int32_t);
  }
};

// Builds over triangles 0 .. count-1 (nothing for count <= 0). The result
// depends only on the soup, not on the number of threads.
Bvh BuildBvh(const TriangleSoupView& soup, int count);

}  // namespace zenora::geom

#endif
