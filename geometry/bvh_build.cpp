// Binned SAH build of the culling hierarchy, parallel over subtrees, into
// a binary tree that is then collapsed into four-wide nodes.
//
// Each subtree of n triangles owns 2n - 1 node slots laid out depth first
// (first child right after its parent, second child after the first child's
// slots), so subtrees are built independently without locks and the result
// does not depend on the scheduling. A final pass drops the unused slots.
#include <zenora/bvh_build.h>

#include "culling_parallel.h"


#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace zenora::geom {
namespace {

constexpr int kBinCount = 32;
constexpr int kMaxLeafSize = 8;
// Relative costs of one node test and one triangle's cheap filters.
constexpr double kTraversalCost = 1.0;
constexpr double kTriangleCost = 1.0;
// Below this many triangles a subtree is built on the current thread.
constexpr int kParallelSubtree = 4096;
constexpr int kParallelBinning = 65536;

// Largest float not above x, smallest float not below x: the box keeps the
// exact double inside.
float FloatDown(double x) {
  float f = static_cast<float>(x);
  if (static_cast<double>(f) > x) {
    f = std::nextafter(f, -std::numeric_limits<float>::infinity());
  }
  return f;
}

float FloatUp(double x) {
  float f = static_cast<float>(x);
  if (static_cast<double>(f) < x) {
    f = std::nextafter(f, std::numeric_limits<float>::infinity());
  }
  return f;
}

// The binary tree of the build. Interior: the first child follows, link
// is the second; leaf: link is the first entry. countAxis: count << 2 | axis.
struct BinaryNode {
  float lo[3];
  float hi[3];
  uint32_t link;
  uint32_t countAxis;
};

struct Box {
  float lo[3] = {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
                 std::numeric_limits<float>::infinity()};
  float hi[3] = {-std::numeric_limits<float>::infinity(),
                 -std::numeric_limits<float>::infinity(),
                 -std::numeric_limits<float>::infinity()};

  void Grow(const Box& other) {
    for (int axis = 0; axis < 3; ++axis) {
      lo[axis] = std::min(lo[axis], other.lo[axis]);
      hi[axis] = std::max(hi[axis], other.hi[axis]);
    }
  }
  void Grow(const float point[3]) {
    for (int axis = 0; axis < 3; ++axis) {
      lo[axis] = std::min(lo[axis], point[axis]);
      hi[axis] = std::max(hi[axis], point[axis]);
    }
  }
  // Half the surface area, in double so huge boxes stay ordered.
  double HalfArea() const {
    const double dx = static_cast<double>(hi[0]) - lo[0];
    const double dy = static_cast<double>(hi[1]) - lo[1];
    const double dz = static_cast<double>(hi[2]) - lo[2];
    return dx * dy + dy * dz + dz * dx;
  }
};

struct Prim {
  Box box;
  float centre[3];
};

struct Bounds {
  Box box;     // of the triangles
  Box centres; // of their centres
  void Grow(const Bounds& other) {
    box.Grow(other.box);
    centres.Grow(other.centres);
  }
};

struct Bin {
  Box box;
  int count = 0;
};
using AxisBins = std::array<std::array<Bin, kBinCount>, 3>;

class Builder {
 public:
  Builder(const std::vector<Prim>& prims, int32_t* order, BinaryNode* slots, uint8_t* used)
      : prims_(prims), order_(order), slots_(slots), used_(used) {}

  void Build(int begin, int end, int slot, int depth) {
    const int count = end - begin;
    const Bounds bounds = ComputeBounds(begin, end);
    BinaryNode& node = slots_[slot];
    used_[slot] = 1;
    for (int axis = 0; axis < 3; ++axis) {
      node.lo[axis] = bounds.box.lo[axis];
      node.hi[axis] = bounds.box.hi[axis];
    }
    if (count <= 1 || depth >= kBvhMaxDepth) {
      MakeLeaf(node, begin, count);
      return;
    }
    int axis = -1;
    int splitBin = 0;
    double splitCost = std::numeric_limits<double>::infinity();
    FindSplit(begin, end, bounds, &axis, &splitBin, &splitCost);
    const double leafCost = kTriangleCost * count * bounds.box.HalfArea();
    if (count <= kMaxLeafSize && !(splitCost < leafCost)) {
      MakeLeaf(node, begin, count);
      return;
    }
    int middle = 0;
    if (axis >= 0) {
      const float low = bounds.centres.lo[axis];
      const float scale = BinScale(bounds, axis);
      middle = static_cast<int>(
          std::partition(order_ + begin, order_ + end,
                         [&](int32_t index) {
                           return BinOf(prims_[index].centre[axis], low, scale) <= splitBin;
                         }) -
          order_);
    } else {
      // No useful split among the bins (e.g. equal centres): halve by the
      // median centre along the widest axis, so leaves stay small.
      int widest = 0;
      for (int a = 1; a < 3; ++a) {
        if (bounds.centres.hi[a] - bounds.centres.lo[a] >
            bounds.centres.hi[widest] - bounds.centres.lo[widest]) {
          widest = a;
        }
      }
      axis = widest;
      middle = begin + count / 2;
      std::nth_element(order_ + begin, order_ + middle, order_ + end,
                       [&](int32_t a, int32_t b) {
                         const float ca = prims_[a].centre[widest];
                         const float cb = prims_[b].centre[widest];
                         return ca < cb || (ca == cb && a < b);
                       });
    }
    const int firstCount = middle - begin;
    const int secondSlot = slot + 2 * firstCount;
    node.link = static_cast<uint32_t>(secondSlot);
    node.countAxis = static_cast<uint32_t>(axis);
    if (count >= kParallelSubtree) {
      culling_parallel::Invoke([&] { Build(begin, middle, slot + 1, depth + 1); },
                           [&] { Build(middle, end, secondSlot, depth + 1); });
    } else {
      Build(begin, middle, slot + 1, depth + 1);
      Build(middle, end, secondSlot, depth + 1);
    }
  }

 private:
  static void MakeLeaf(BinaryNode& node, int begin, int count) {
    node.link = static_cast<uint32_t>(begin);
    node.countAxis = static_cast<uint32_t>(count) << 2;
  }

  static float BinScale(const Bounds& bounds, int axis) {
    const float extent = bounds.centres.hi[axis] - bounds.centres.lo[axis];
    return extent > 0 ? kBinCount / extent : 0.0f;
  }

  static int BinOf(float centre, float low, float scale) {
    // Clamped before the conversion: the scale of a tiny extent can be
    // infinite, and NaN goes to the first bin.
    const float position = (centre - low) * scale;
    if (position >= static_cast<float>(kBinCount - 1)) {
      return kBinCount - 1;
    }
    return position > 0 ? static_cast<int>(position) : 0;
  }

  Bounds ComputeBounds(int begin, int end) const {
    auto accumulate = [&](int from, int to, Bounds bounds) {
      for (int entry = from; entry < to; ++entry) {
        const Prim& prim = prims_[order_[entry]];
        bounds.box.Grow(prim.box);
        bounds.centres.Grow(prim.centre);
      }
      return bounds;
    };
    if (end - begin < kParallelBinning) {
      return accumulate(begin, end, Bounds{});
    }
    return culling_parallel::Reduce(
        culling_parallel::Range<int>(begin, end, 8192), Bounds{},
        [&](const culling_parallel::Range<int>& range, Bounds bounds) {
          return accumulate(range.begin(), range.end(), bounds);
        },
        [](Bounds a, const Bounds& b) {
          a.Grow(b);
          return a;
        });
  }

  void FindSplit(int begin, int end, const Bounds& bounds, int* bestAxis, int* bestBin,
                 double* bestCost) const {
    float low[3];
    float scale[3];
    for (int axis = 0; axis < 3; ++axis) {
      low[axis] = bounds.centres.lo[axis];
      scale[axis] = BinScale(bounds, axis);
    }
    auto accumulate = [&](int from, int to, AxisBins bins) {
      for (int entry = from; entry < to; ++entry) {
        const Prim& prim = prims_[order_[entry]];
        for (int axis = 0; axis < 3; ++axis) {
          Bin& bin = bins[axis][BinOf(prim.centre[axis], low[axis], scale[axis])];
          bin.box.Grow(prim.box);
          ++bin.count;
        }
      }
      return bins;
    };
    AxisBins bins;
    if (end - begin < kParallelBinning) {
      bins = accumulate(begin, end, AxisBins{});
    } else {
      bins = culling_parallel::Reduce(
          culling_parallel::Range<int>(begin, end, 8192), AxisBins{},
          [&](const culling_parallel::Range<int>& range, AxisBins partial) {
            return accumulate(range.begin(), range.end(), partial);
          },
          [](AxisBins a, const AxisBins& b) {
            for (int axis = 0; axis < 3; ++axis) {
              for (int bin = 0; bin < kBinCount; ++bin) {
                a[axis][bin].box.Grow(b[axis][bin].box);
                a[axis][bin].count += b[axis][bin].count;
              }
            }
            return a;
          });
    }
    const double parentArea = bounds.box.HalfArea();
    for (int axis = 0; axis < 3; ++axis) {
      if (!(scale[axis] > 0)) {
        continue;
      }
      // Areas and counts of everything above each split, swept from the top.
      std::array<double, kBinCount> aboveArea{};
      std::array<int, kBinCount> aboveCount{};
      Box above;
      int count = 0;
      for (int bin = kBinCount - 1; bin > 0; --bin) {
        above.Grow(bins[axis][bin].box);
        count += bins[axis][bin].count;
        aboveArea[bin] = above.HalfArea();
        aboveCount[bin] = count;
      }
      Box below;
      count = 0;
      for (int bin = 0; bin < kBinCount - 1; ++bin) {
        below.Grow(bins[axis][bin].box);
        count += bins[axis][bin].count;
        if (count == 0 || aboveCount[bin + 1] == 0) {
          continue;
        }
        const double cost =
            kTraversalCost * parentArea +
            kTriangleCost * (below.HalfArea() * count + aboveArea[bin + 1] * aboveCount[bin + 1]);
        if (cost < *bestCost) {
          *bestCost = cost;
          *bestAxis = axis;
          *bestBin = bin;
        }
      }
    }
  }

  const std::vector<Prim>& prims_;
  int32_t* order_;
  BinaryNode* slots_;
  uint8_t* used_;
};

// Each wide node takes up to four descendants of a binary node: the
// binary children, with the largest interior one opened until there are
// four. Laid out depth first, parent before children.
class Collapser {
 public:
  Collapser(const std::vector<BinaryNode>& binary, std::vector<BvhNode>* wide)
      : binary_(binary), wide_(*wide) {}

  void CollapseRoot() {
    if ((binary_[0].countAxis >> 2) != 0) {
      // A single leaf: one wide node holding it.
      const uint32_t only = 0;
      Emit(&only, 1);
      return;
    }
    Collapse(0);
  }

 private:
  uint32_t Collapse(uint32_t binaryIndex) {
    uint32_t children[kBvhWidth] = {binaryIndex + 1, binary_[binaryIndex].link, 0, 0};
    int childCount = 2;
    while (childCount < kBvhWidth) {
      int widest = -1;
      double widestArea = -1;
      for (int k = 0; k < childCount; ++k) {
        const BinaryNode& node = binary_[children[k]];
        if ((node.countAxis >> 2) != 0) {
          continue;
        }
        const double area = HalfArea(node);
        if (widest < 0 || area > widestArea) {
          widest = k;
          widestArea = area;
        }
      }
      if (widest < 0) {
        break;
      }
      const uint32_t opened = children[widest];
      children[widest] = opened + 1;
      children[childCount++] = binary_[opened].link;
    }
    return Emit(children, childCount);
  }

  uint32_t Emit(const uint32_t* children, int childCount) {
    const uint32_t index = static_cast<uint32_t>(wide_.size());
    wide_.emplace_back();
    BvhNode node{};
    for (int k = 0; k < kBvhWidth; ++k) {
      for (int axis = 0; axis < 3; ++axis) {
        node.lo[axis][k] = std::numeric_limits<float>::infinity();
        node.hi[axis][k] = -std::numeric_limits<float>::infinity();
      }
      node.link[k] = 0;
      node.count[k] = -1;
    }
    for (int k = 0; k < childCount; ++k) {
      const BinaryNode& child = binary_[children[k]];
      for (int axis = 0; axis < 3; ++axis) {
        node.lo[axis][k] = child.lo[axis];
        node.hi[axis][k] = child.hi[axis];
      }
      const uint32_t count = child.countAxis >> 2;
      node.count[k] = static_cast<int32_t>(count);
      node.link[k] = count != 0 ? child.link : Collapse(children[k]);
    }
    wide_[index] = node;
    return index;
  }

  static double HalfArea(const BinaryNode& node) {
    const double dx = static_cast<double>(node.hi[0]) - node.lo[0];
    const double dy = static_cast<double>(node.hi[1]) - node.lo[1];
    const double dz = static_cast<double>(node.hi[2]) - node.lo[2];
    return dx * dy + dy * dz + dz * dx;
  }

  const std::vector<BinaryNode>& binary_;
  std::vector<BvhNode>& wide_;
};

bool AllFinite(const double (&values)[9]) {
  for (double value : values) {
    if (!std::isfinite(value)) {
      return false;
    }
  }
  return true;
}

}  // namespace

Bvh BuildBvh(const TriangleSoupView& soup, int count) {
  Bvh bvh;
  if (count <= 0) {
    return bvh;
  }
  std::vector<Prim> prims(static_cast<std::size_t>(count));
  std::vector<uint8_t> finite(static_cast<std::size_t>(count));
  const double magnitude = culling_parallel::Reduce(
      culling_parallel::Range<int>(0, count, 4096), 0.0,
      [&](const culling_parallel::Range<int>& range, double largest) {
        for (int index = range.begin(); index < range.end(); ++index) {
          const double values[9] = {soup.x1[index], soup.y1[index], soup.z1[index],
                                    soup.x2[index], soup.y2[index], soup.z2[index],
                                    soup.x3[index], soup.y3[index], soup.z3[index]};
          finite[index] = AllFinite(values) ? 1 : 0;
          if (!finite[index]) {
            continue;
          }
          Prim& prim = prims[index];
          for (int axis = 0; axis < 3; ++axis) {
            const double a = values[axis];
            const double b = values[3 + axis];
            const double c = values[6 + axis];
            prim.box.lo[axis] = FloatDown(std::min({a, b, c}));
            prim.box.hi[axis] = FloatUp(std::max({a, b, c}));
            prim.centre[axis] = 0.5f * prim.box.lo[axis] + 0.5f * prim.box.hi[axis];
            largest = std::max({largest, std::fabs(a), std::fabs(b), std::fabs(c)});
          }
        }
        return largest;
      },
      [](double a, double b) { return std::max(a, b); });
  bvh.magnitude = magnitude;
  bvh.order.reserve(static_cast<std::size_t>(count));
  for (int index = 0; index < count; ++index) {
    if (finite[index]) {
      bvh.order.push_back(index);
    }
  }
  bvh.boxedCount = static_cast<int32_t>(bvh.order.size());
  for (int index = 0; index < count; ++index) {
    if (!finite[index]) {
      bvh.order.push_back(index);
    }
  }
  if (bvh.boxedCount == 0) {
    return bvh;
  }
  const std::size_t slotCount = 2 * static_cast<std::size_t>(bvh.boxedCount) - 1;
  std::vector<BinaryNode> slots(slotCount);
  std::vector<uint8_t> used(slotCount, 0);
  Builder builder(prims, bvh.order.data(), slots.data(), used.data());
  builder.Build(0, bvh.boxedCount, 0, 0);

  // Compact: slots keep their depth-first order, so renumbering by the
  // number of used slots before each one keeps "first child follows".
  std::vector<uint32_t> renumber(slotCount);
  uint32_t usedCount = 0;
  for (std::size_t slot = 0; slot < slotCount; ++slot) {
    renumber[slot] = usedCount;
    usedCount += used[slot];
  }
  std::vector<BinaryNode> binary(usedCount);
  culling_parallel::For(culling_parallel::Range<std::size_t>(0, slotCount, 16384),
                    [&](const culling_parallel::Range<std::size_t>& range) {
                      for (std::size_t slot = range.begin(); slot < range.end(); ++slot) {
                        if (!used[slot]) {
                          continue;
                        }
                        BinaryNode node = slots[slot];
                        if ((node.countAxis >> 2) == 0) {
                          node.link = renumber[node.link];
                        }
                        binary[renumber[slot]] = node;
                      }
                    });
  bvh.nodes.reserve(usedCount / 3 + 1);
  Collapser(binary, &bvh.nodes).CollapseRoot();
  return bvh;
}

LeafOrderedSoup MakeLeafOrderedSoup(const Bvh& bvh, const TriangleSoupView& soup) {
  LeafOrderedSoup ordered;
  const double* sources[9] = {soup.x1, soup.y1, soup.z1, soup.x2, soup.y2,
                              soup.z2, soup.x3, soup.y3, soup.z3};
  std::vector<double>* targets[9] = {&ordered.x1, &ordered.y1, &ordered.z1,
                                     &ordered.x2, &ordered.y2, &ordered.z2,
                                     &ordered.x3, &ordered.y3, &ordered.z3};
  const std::size_t count = bvh.order.size();
  for (std::vector<double>* target : targets) {
    target->resize(count);
  }
  culling_parallel::For(culling_parallel::Range<std::size_t>(0, count, 16384),
                    [&](const culling_parallel::Range<std::size_t>& range) {
                      for (int k = 0; k < 9; ++k) {
                        for (std::size_t entry = range.begin(); entry < range.end(); ++entry) {
                          (*targets[k])[entry] = sources[k][bvh.order[entry]];
                        }
                      }
                    });
  return ordered;
}

}  // namespace zenora::geom
