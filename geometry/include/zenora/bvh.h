#ifndef ZENORA_GEOMETRY_ZENORA_BVH_H
#define ZENORA_GEOMETRY_ZENORA_BVH_H

// Bounding-volume hierarchy over a triangle soup, traversed on host and
// device alike: no recursion, a fixed-size stack, no allocation, and plain
// arrays that can live in ordinary device buffers.
//
// The hierarchy only decides which triangles are looked at. Every candidate
// is decided by the exact per-triangle tests of <zenora/ray_triangle.h>, so
// the answers are the full scan's bit for bit, provided no node is skipped
// that holds a triangle the exact test would accept. The node tests below are
// built for that:
//
// - The range filters of the exact tests (strict comparisons of vertex
//   coordinates against the segment's ends) are repeated against the node's
//   box with the same comparisons. A vertex inside the box cannot satisfy a
//   comparison that the box's bound fails, so these are exactly conservative.
// - The projection filter (the line through the segment, projected along
//   itself, must fall inside the triangle) is a linear function of the
//   vertex. Over a box it is bounded at the corners; the bound is widened by
//   far more than the rounding of the exact test's own arithmetic and of the
//   bound, so a box is skipped only when every vertex in it would fail.
// - A crossing reported by the frame test lies within about 1e-6 M of the
//   world segment at its fraction and of the triangle (M: the largest
//   coordinate magnitude; the frame's polar angles come from acos, whose
//   error near +-1 is about 3e-8 rad per turn). With boxes widened by
//   2^-15 M, the nearest-hit search skips what lies wholly beyond the best
//   crossing so far, and a shadow ray skips the frame test of a triangle
//   its segment does not approach before the fraction limit.
// - A shadow ray needs any blocker, not the first: triangles wholly above P
//   (decided without the frame) go first, the others wait a few nodes.
//
// Every node test is written "skip only when a comparison holds", so NaN in
// a ray or in a bound never skips a node. Triangles with a non-finite
// coordinate have no box; they sit after the boxed ones in the order array
// and are tested on every ray.

#include <zenora/ray_triangle.h>

#include <cstdint>

namespace zenora::geom {

// Depth limit of the builder's binary tree. The four-wide nodes are at most
// as deep, and each pushes at most three children, which bounds the stack.
constexpr int kBvhMaxDepth = 48;
constexpr int kBvhWidth = 4;
constexpr int kBvhStackSize = (kBvhWidth - 1) * kBvhMaxDepth + 1;
// Triangles of a shadow ray that need the frame test, held back until the
// cheap ones have had their chance to block. A frame test costs about as
// much as a dozen node tests; waiting longer than a few nodes costs more
// than it saves on the city scenes.
constexpr int kDeferredTriangles = 16;
constexpr int kDeferredNodes = 6;

// Four children's boxes side by side (128 bytes): one node fetch serves
// four box tests. Bounds are floats rounded outwards from the doubles, so
// a box always contains its triangles' exact coordinates.
struct BvhNode {
  float lo[3][kBvhWidth];  // [axis][child]
  float hi[3][kBvhWidth];
  // Interior child: its node index. Leaf child: first entry of its
  // triangles in the order array.
  uint32_t link[kBvhWidth];
  // -1: no child in this slot; 0: an interior node; n > 0: a leaf of n.
  int32_t count[kBvhWidth];
};

// What a traversal reads: device pointers in a kernel.
struct BvhView {
  const BvhNode* nodes;  // nodeCount entries, root at 0 (its children hold everything)
  int32_t nodeCount;
  const int32_t* order;  // triangle indices: leaves' entries, then the unboxed ones
  int32_t boxedCount;    // order[0, boxedCount) is covered by nodes
  int32_t triangleCount; // order[boxedCount, triangleCount) is tested on every ray
  double magnitude;      // largest |coordinate| of the boxed triangles
  // 1: the soup passed to the traversals holds triangle order[e] at entry e
  // (uploaded in leaf order, so a leaf's triangles are adjacent in memory);
  // 0: the caller's order. Indices reported and skipped are the caller's.
  int32_t soupInLeafOrder;
};

// Where the soup holds the triangle of order entry `entry`.
ZENORA_HD inline int SoupSlot(const BvhView& bvh, int entry) {
  return bvh.soupInLeafOrder ? entry : bvh.order[entry];
}

namespace bvh_detail {

// Widening of the projection filter's bound, relative to the magnitudes
// involved: the exact test and the bound each round within a few units in
// the last place (2^-53), so 2^-44 leaves a wide safety factor. The absolute
// term covers results in the subnormal range.
constexpr double kLineRelative = 5.684341886080802e-14;  // 2^-44
constexpr double kLineAbsolute = 1e-290;
// Widening of boxes for the nearest-hit distance test (see the top).
constexpr double kFrameRelative = 3.0517578125e-05;  // 2^-15

ZENORA_HD inline double AbsMax(double a, double b) {
  const double fa = fabs(a);
  const double fb = fabs(b);
  return fa > fb ? fa : fb;
}

ZENORA_HD inline double AbsMax(Vec3 v) { return AbsMax(AbsMax(v.x, v.y), v.z); }

// Finite test without library calls: x - x is 0 only for finite x.
ZENORA_HD inline bool IsFinite(double x) { return x - x == 0; }

// A slope whose reciprocal is a normal number: bounds may then be
// multiplied by the reciprocal instead of divided by the slope.
ZENORA_HD inline bool HasNormalReciprocal(double t) {
  return t == 0 || (fabs(t) > 1e-300 && fabs(t) < 1e300);
}

// The projection filter of the exact tests: per vertex X = (x - o.x) - s d.x
// and Y = (y - o.y) - s d.y with s = (z - o.z) / d.z; the triangle can pass
// only if some vertex gives X > 0 and some X < 0, and the same for Y. In
// exact arithmetic X = a - u t (a = x - o.x, u = z - o.z, t = d.x / d.z), so
// over a box the filter can pass only where, for one common u of the box,
// both |a - u t| and the same for Y come within the rounding of 0 for some a.
// The widening bounds that rounding for any vertex of magnitude up to the
// scene's, so it is set once per ray.
struct LineFilter {
  Vec3 origin;
  double tx, ty;
  double inverseTx, inverseTy;
  double widenX, widenY, widenU;
  bool usable;  // false: slopes not finite, the filter skips nothing
};

ZENORA_HD inline LineFilter MakeLineFilter(Vec3 origin, Vec3 direction, double sceneMagnitude) {
  LineFilter filter;
  filter.origin = origin;
  filter.tx = direction.x / direction.z;
  filter.ty = direction.y / direction.z;
  filter.usable = IsFinite(filter.tx) && IsFinite(filter.ty) && HasNormalReciprocal(filter.tx) &&
                  HasNormalReciprocal(filter.ty);
  filter.inverseTx = filter.tx == 0 ? 0.0 : 1 / filter.tx;
  filter.inverseTy = filter.ty == 0 ? 0.0 : 1 / filter.ty;
  // Bounds every |coordinate - origin| of a box: float bounds exceed the
  // doubles they round by at most a factor 1 + 2^-23. NaN skips nothing.
  const double reach = 2 * sceneMagnitude + AbsMax(origin);
  filter.widenX = kLineRelative * (reach + reach * fabs(filter.tx)) +
                  kLineAbsolute * (1 + fabs(direction.x) + reach);
  filter.widenY = kLineRelative * (reach + reach * fabs(filter.ty)) +
                  kLineAbsolute * (1 + fabs(direction.y) + reach);
  filter.widenU = kLineRelative * reach + kLineAbsolute;
  return filter;
}

// Narrows [uLow, uHigh] to the u where a - u t can come within widen of 0
// for some a in [aLow, aHigh]. False: no u left.
ZENORA_HD inline bool NarrowByLine(double aLow, double aHigh, double t, double inverseT,
                                   double widen, double* uLow, double* uHigh) {
  const double low = aLow - widen;
  const double high = aHigh + widen;
  if (t == 0) {
    return !(low > 0 || high < 0);
  }
  double u1 = low * inverseT;
  double u2 = high * inverseT;
  if (t < 0) {
    const double swap = u1;
    u1 = u2;
    u2 = swap;
  }
  if (u1 > *uLow) {
    *uLow = u1;
  }
  if (u2 < *uHigh) {
    *uHigh = u2;
  }
  return !(*uLow > *uHigh);
}

// False when no vertex inside the box [lo, hi] can pass the filter.
ZENORA_HD inline bool LineMayMeetBox(const double lo[3], const double hi[3],
                                     const LineFilter& filter) {
  if (!filter.usable) {
    return true;
  }
  double uLow = (lo[2] - filter.origin.z) - filter.widenU;
  double uHigh = (hi[2] - filter.origin.z) + filter.widenU;
  return NarrowByLine(lo[0] - filter.origin.x, hi[0] - filter.origin.x, filter.tx,
                      filter.inverseTx, filter.widenX, &uLow, &uHigh) &&
         NarrowByLine(lo[1] - filter.origin.y, hi[1] - filter.origin.y, filter.ty,
                      filter.inverseTy, filter.widenY, &uLow, &uHigh);
}

// Can a vertex in the box pass SpansRange(..., lower, upper)?
ZENORA_HD inline bool BoxSpansRange(double lo, double hi, double lower, double upper) {
  return lo < upper && hi > lower;
}

ZENORA_HD inline double Component(Vec3 v, int axis) {
  return axis == 0 ? v.x : (axis == 1 ? v.y : v.z);
}

// The segment e1 + f (e2 - e1) for the distance tests, with boxes widened
// by far more than the frame test's error (see the top).
struct SegmentSpan {
  double ends[3];  // e1
  double span[3];  // e2 - e1
  double inverseSpan[3];
  double widen;
};

ZENORA_HD inline SegmentSpan MakeSegmentSpan(Vec3 e1, Vec3 e2, double sceneMagnitude) {
  SegmentSpan segment;
  segment.ends[0] = e1.x;
  segment.ends[1] = e1.y;
  segment.ends[2] = e1.z;
  segment.span[0] = e2.x - e1.x;
  segment.span[1] = e2.y - e1.y;
  segment.span[2] = e2.z - e1.z;
  for (int k = 0; k < 3; ++k) {
    segment.inverseSpan[k] = segment.span[k] == 0 ? 0.0 : 1 / segment.span[k];
  }
  double magnitude = sceneMagnitude;
  const double endMagnitude = AbsMax(AbsMax(e1), AbsMax(e2));
  // NaN ends leave the magnitude NaN, and a NaN widening skips nothing.
  if (!(endMagnitude <= magnitude)) {
    magnitude = endMagnitude;
  }
  segment.widen = kFrameRelative * magnitude + kLineAbsolute;
  return segment;
}

// Where the segment enters the box widened by segment.widen; false when it
// misses it for every f in [0, fLimit]. The widening is far larger than the
// rounding of these bounds, so multiplying by the reciprocal of the span is
// as good as dividing.
ZENORA_HD inline bool SegmentMayEnterBefore(const double lo[3], const double hi[3],
                                            const SegmentSpan& segment, double fLimit,
                                            double* enterFraction) {
  double enter = 0;
  double leave = fLimit;
  for (int axis = 0; axis < 3; ++axis) {
    const double low = lo[axis] - segment.widen;
    const double high = hi[axis] + segment.widen;
    if (segment.span[axis] == 0) {
      if (segment.ends[axis] < low || segment.ends[axis] > high) {
        return false;
      }
      continue;
    }
    double f1 = (low - segment.ends[axis]) * segment.inverseSpan[axis];
    double f2 = (high - segment.ends[axis]) * segment.inverseSpan[axis];
    if (segment.span[axis] < 0) {
      const double swap = f1;
      f1 = f2;
      f2 = swap;
    }
    if (f1 > enter) {
      enter = f1;
    }
    if (f2 < leave) {
      leave = f2;
    }
  }
  *enterFraction = enter;
  return !(enter > leave);
}

struct ShadowQuery {
  double pz;
  double lowerY, upperY, lowerX, upperX;
  LineFilter line;
  // A .. B, for triangles that need the frame: a crossing the frame test
  // reports lies within its error of the world segment at a fraction below
  // the limit. Used only for limits in [0, 1].
  SegmentSpan segment;
  double fractionLimit;
  bool segmentUsable;
};

ZENORA_HD inline ShadowQuery MakeShadowQuery(Vec3 p, Vec3 towardSun, double halfLength,
                                             double fractionLimit, double sceneMagnitude) {
  // The same ends and the same choice of order as JudgeRayBlockedByTriangle.
  const Vec3 sunSide = RaySunSideEnd(p, towardSun, halfLength);
  ShadowQuery query;
  query.pz = p.z;
  if (towardSun.y < 0) {
    query.lowerY = sunSide.y;
    query.upperY = p.y;
  } else {
    query.lowerY = p.y;
    query.upperY = sunSide.y;
  }
  if (towardSun.x < 0) {
    query.lowerX = sunSide.x;
    query.upperX = p.x;
  } else {
    query.lowerX = p.x;
    query.upperX = sunSide.x;
  }
  query.line = MakeLineFilter(p, towardSun, sceneMagnitude);
  query.segment = MakeSegmentSpan(sunSide, RayFarEnd(p, towardSun, halfLength), sceneMagnitude);
  query.fractionLimit = fractionLimit;
  query.segmentUsable = fractionLimit >= 0 && fractionLimit <= 1;
  return query;
}

ZENORA_HD inline bool ShadowMayPass(const BvhNode& node, int child, const ShadowQuery& query) {
  // Some vertex above P, then the y and x ranges between P and A.
  if (!(node.hi[2][child] > query.pz) ||
      !BoxSpansRange(node.lo[1][child], node.hi[1][child], query.lowerY, query.upperY) ||
      !BoxSpansRange(node.lo[0][child], node.hi[0][child], query.lowerX, query.upperX)) {
    return false;
  }
  const double lo[3] = {node.lo[0][child], node.lo[1][child], node.lo[2][child]};
  const double hi[3] = {node.hi[0][child], node.hi[1][child], node.hi[2][child]};
  return LineMayMeetBox(lo, hi, query.line);
}

// The same test against one triangle's own box: a cheap, conservative
// look before a triangle that needs the frame is put aside.
// Only for boxed triangles: their coordinates are finite.
ZENORA_HD inline double Min3(double a, double b, double c) {
  const double ab = a < b ? a : b;
  return ab < c ? ab : c;
}

ZENORA_HD inline double Max3(double a, double b, double c) {
  const double ab = a > b ? a : b;
  return ab > c ? ab : c;
}

// False when the frame test cannot find the triangle crossed before the
// fraction limit: the segment's part up to the limit stays farther from
// the triangle's box than the frame test's error.
ZENORA_HD inline bool FrameMayBlock(Vec3 v1, Vec3 v2, Vec3 v3, const ShadowQuery& query) {
  if (!query.segmentUsable) {
    return true;
  }
  const double lo[3] = {Min3(v1.x, v2.x, v3.x), Min3(v1.y, v2.y, v3.y), Min3(v1.z, v2.z, v3.z)};
  const double hi[3] = {Max3(v1.x, v2.x, v3.x), Max3(v1.y, v2.y, v3.y), Max3(v1.z, v2.z, v3.z)};
  double enter = 0;
  return SegmentMayEnterBefore(lo, hi, query.segment, query.fractionLimit, &enter);
}

ZENORA_HD inline bool JudgeSoupTriangle(const TriangleSoupView& soup, int slot, Vec3 p,
                                        Vec3 towardSun, double halfLength, double fractionLimit) {
  Vec3 v1;
  Vec3 v2;
  Vec3 v3;
  LoadTriangle(soup, slot, &v1, &v2, &v3);
  return JudgeRayBlockedByTriangle(p, towardSun, halfLength, v1, v2, v3, fractionLimit);
}

// The hit-face search's filter, chosen as HitTriangle chooses it.
enum class SegmentKind { kSloping, kAlongY, kAlongX, kOblique };

struct HitQuery {
  SegmentKind kind;
  // Axis of the world read into each field (U, height, V) of the filter.
  int field[3];
  double low[3], high[3];  // the filter's ranges, per field
  LineFilter line;         // in fields
  SegmentSpan segment;     // for the distance test, in world axes
};

ZENORA_HD inline HitQuery MakeHitQuery(Vec3 e1, Vec3 e2, double sceneMagnitude) {
  HitQuery query;
  query.field[0] = 0;
  query.field[1] = 1;
  query.field[2] = 2;
  if (e1.z != e2.z) {
    query.kind = SegmentKind::kSloping;
  } else if (e1.x == e2.x) {
    // As HitTriangle passes it: (U, height, V) = (x, z, y).
    query.kind = SegmentKind::kAlongY;
    query.field[1] = 2;
    query.field[2] = 1;
  } else if (e1.y == e2.y) {
    // (U, height, V) = (y, z, x).
    query.kind = SegmentKind::kAlongX;
    query.field[0] = 1;
    query.field[1] = 2;
    query.field[2] = 0;
  } else {
    query.kind = SegmentKind::kOblique;
  }
  const Vec3 first{Component(e1, query.field[0]), Component(e1, query.field[1]),
                   Component(e1, query.field[2])};
  const Vec3 second{Component(e2, query.field[0]), Component(e2, query.field[1]),
                    Component(e2, query.field[2])};
  // The ranges of JudgeSegmentLineInTriangle, with its choice of ends.
  const double a[3] = {first.x, first.y, first.z};
  const double b[3] = {second.x, second.y, second.z};
  for (int k = 0; k < 3; ++k) {
    query.low[k] = (a[k] < b[k]) ? a[k] : b[k];
    query.high[k] = (a[k] < b[k]) ? b[k] : a[k];
  }
  const Vec3 towardFirst{first.x - second.x, first.y - second.y, first.z - second.z};
  query.line = MakeLineFilter(second, towardFirst, sceneMagnitude);
  query.segment = MakeSegmentSpan(e1, e2, sceneMagnitude);
  return query;
}

// The filter of HitTriangle against a box, then the distance test against
// the best crossing so far.
ZENORA_HD inline bool HitMayPass(const BvhNode& node, int child, const HitQuery& query,
                                 double bestFraction, double* enterFraction) {
  const double lo[3] = {node.lo[0][child], node.lo[1][child], node.lo[2][child]};
  const double hi[3] = {node.hi[0][child], node.hi[1][child], node.hi[2][child]};
  if (query.kind != SegmentKind::kOblique) {
    const double fieldLo[3] = {lo[query.field[0]], lo[query.field[1]], lo[query.field[2]]};
    const double fieldHi[3] = {hi[query.field[0]], hi[query.field[1]], hi[query.field[2]]};
    // Ranges in the filter's order: V (or z), height (or y), U (or x).
    for (int k = 2; k >= 0; --k) {
      if (!BoxSpansRange(fieldLo[k], fieldHi[k], query.low[k], query.high[k])) {
        return false;
      }
    }
    if (!LineMayMeetBox(fieldLo, fieldHi, query.line)) {
      return false;
    }
  }
  return SegmentMayEnterBefore(lo, hi, query.segment, bestFraction, enterFraction);
}

ZENORA_HD inline void KeepNearer(Vec3 e1, Vec3 e2, Vec3 v1, Vec3 v2, Vec3 v3, int index,
                                 double* bestFraction, int* bestIndex) {
  double crossFraction = 1.0;
  if (!HitTriangle(e1, e2, v1, v2, v3, &crossFraction)) {
    return;
  }
  // The scan keeps the first strictly nearer crossing in index order: the
  // smallest fraction below 1.0 and, among equal ones, the lowest index.
  if (crossFraction < *bestFraction ||
      (crossFraction == *bestFraction && *bestIndex >= 0 && index < *bestIndex)) {
    *bestFraction = crossFraction;
    *bestIndex = index;
  }
}

}  // namespace bvh_detail

// JudgeRayBlockedBySoup through the hierarchy: the same answer for any input.
ZENORA_HD inline bool JudgeRayBlockedByBvh(const BvhView& bvh, const TriangleSoupView& soup,
                                           Vec3 p, Vec3 towardSun, double halfLength,
                                           int skipIndex, double fractionLimit) {
  for (int entry = bvh.boxedCount; entry < bvh.triangleCount; ++entry) {
    if (bvh.order[entry] == skipIndex) {
      continue;
    }
    if (bvh_detail::JudgeSoupTriangle(soup, SoupSlot(bvh, entry), p, towardSun, halfLength,
                                      fractionLimit)) {
      return true;
    }
  }
  if (bvh.nodeCount <= 0) {
    return false;
  }
  const bvh_detail::ShadowQuery query =
      bvh_detail::MakeShadowQuery(p, towardSun, halfLength, fractionLimit, bvh.magnitude);
  int stack[kBvhStackSize];
  int deferred[kDeferredTriangles];
  int deferredCount = 0;
  int stackSize = 0;
  int nodeIndex = 0;
  int nodesVisited = 0;
  int flushAt = 0;
  for (;;) {
    if (deferredCount > 0 && ++nodesVisited >= flushAt) {
      // Held back long enough: decide the waiting triangles now.
      for (int waiting = 0; waiting < deferredCount; ++waiting) {
        if (bvh_detail::JudgeSoupTriangle(soup, deferred[waiting], p, towardSun, halfLength,
                                          fractionLimit)) {
          return true;
        }
      }
      deferredCount = 0;
    }
    const BvhNode& node = bvh.nodes[nodeIndex];
    // Children that pass, nearest to P along the sun direction first.
    int passing[kBvhWidth];
    double key[kBvhWidth];
    int passingCount = 0;
    for (int child = 0; child < kBvhWidth; ++child) {
      if (node.count[child] < 0 || !bvh_detail::ShadowMayPass(node, child, query)) {
        continue;
      }
      const double centre =
          (static_cast<double>(node.lo[0][child]) + node.hi[0][child]) * towardSun.x +
          (static_cast<double>(node.lo[1][child]) + node.hi[1][child]) * towardSun.y +
          (static_cast<double>(node.lo[2][child]) + node.hi[2][child]) * towardSun.z;
      int slot = passingCount++;
      while (slot > 0 && key[slot - 1] > centre) {
        key[slot] = key[slot - 1];
        passing[slot] = passing[slot - 1];
        --slot;
      }
      key[slot] = centre;
      passing[slot] = child;
    }
    // Leaves at once, then the interior children: the nearest next, the
    // others on the stack, farthest deepest.
    for (int k = 0; k < passingCount; ++k) {
      const int child = passing[k];
      const int count = node.count[child];
      if (count == 0) {
        continue;
      }
      for (uint32_t entry = node.link[child]; entry < node.link[child] + count; ++entry) {
        // The order array is read only when something is to be skipped.
        if (skipIndex >= 0 && bvh.order[entry] == skipIndex) {
          continue;
        }
        const int slot = SoupSlot(bvh, static_cast<int>(entry));
        Vec3 v1;
        Vec3 v2;
        Vec3 v3;
        LoadTriangle(soup, slot, &v1, &v2, &v3);
        // Only whether some triangle blocks matters, not which. A triangle
        // wholly at or above P is decided without the frame; one reaching
        // below P pays for the frame's trigonometry, so it waits in case a
        // cheap one blocks first (the same subtraction as the exact test).
        const bool needsFrame = v1.z - p.z < 0 || v2.z - p.z < 0 || v3.z - p.z < 0;
        if (needsFrame) {
          if (!bvh_detail::FrameMayBlock(v1, v2, v3, query)) {
            continue;
          }
          if (deferredCount < kDeferredTriangles) {
            if (deferredCount == 0) {
              flushAt = nodesVisited + kDeferredNodes;
            }
            deferred[deferredCount++] = slot;
            continue;
          }
        }
        if (JudgeRayBlockedByTriangle(p, towardSun, halfLength, v1, v2, v3, fractionLimit)) {
          return true;
        }
      }
    }
    int nearestInterior = -1;
    for (int k = passingCount - 1; k >= 0; --k) {
      const int child = passing[k];
      if (node.count[child] == 0) {
        if (nearestInterior >= 0) {
          stack[stackSize++] = nearestInterior;
        }
        nearestInterior = static_cast<int>(node.link[child]);
      }
    }
    if (nearestInterior >= 0) {
      nodeIndex = nearestInterior;
      continue;
    }
    if (stackSize == 0) {
      break;
    }
    nodeIndex = stack[--stackSize];
  }
  for (int waiting = 0; waiting < deferredCount; ++waiting) {
    if (bvh_detail::JudgeSoupTriangle(soup, deferred[waiting], p, towardSun, halfLength,
                                      fractionLimit)) {
      return true;
    }
  }
  return false;
}

// FindNearestHit through the hierarchy: the same fraction and index for any
// segment, (1.0, -1) when none is met.
ZENORA_HD inline void FindNearestHitByBvh(const BvhView& bvh, const TriangleSoupView& soup,
                                          Vec3 e1, Vec3 e2, double* fraction,
                                          int* triangleIndex) {
  double bestFraction = 1.0;
  int bestIndex = -1;
  for (int entry = bvh.boxedCount; entry < bvh.triangleCount; ++entry) {
    Vec3 v1;
    Vec3 v2;
    Vec3 v3;
    LoadTriangle(soup, SoupSlot(bvh, entry), &v1, &v2, &v3);
    bvh_detail::KeepNearer(e1, e2, v1, v2, v3, bvh.order[entry], &bestFraction, &bestIndex);
  }
  if (bvh.nodeCount > 0) {
    const bvh_detail::HitQuery query = bvh_detail::MakeHitQuery(e1, e2, bvh.magnitude);
    // Nodes on the stack passed their test; they are dropped when the best
    // crossing has since moved before their entry.
    int stack[kBvhStackSize];
    double stackEnter[kBvhStackSize];
    int stackSize = 0;
    int nodeIndex = 0;
    for (;;) {
      const BvhNode& node = bvh.nodes[nodeIndex];
      // Children that pass, by where the segment enters them.
      int passing[kBvhWidth];
      double enters[kBvhWidth];
      int passingCount = 0;
      for (int child = 0; child < kBvhWidth; ++child) {
        double enter = 0;
        if (node.count[child] < 0 ||
            !bvh_detail::HitMayPass(node, child, query, bestFraction, &enter)) {
          continue;
        }
        int slot = passingCount++;
        while (slot > 0 && enters[slot - 1] > enter) {
          enters[slot] = enters[slot - 1];
          passing[slot] = passing[slot - 1];
          --slot;
        }
        enters[slot] = enter;
        passing[slot] = child;
      }
      // Leaves in order of entry, as long as they can still hold the best;
      // interior children on the stack, nearest on top.
      for (int k = 0; k < passingCount; ++k) {
        const int child = passing[k];
        const int count = node.count[child];
        if (count == 0 || enters[k] > bestFraction) {
          continue;
        }
        for (uint32_t entry = node.link[child]; entry < node.link[child] + count; ++entry) {
          const int slot = SoupSlot(bvh, static_cast<int>(entry));
          Vec3 v1;
          Vec3 v2;
          Vec3 v3;
          LoadTriangle(soup, slot, &v1, &v2, &v3);
          // The frame test only for triangles the segment can still reach
          // before the best crossing (their own box, widened as the nodes').
          const double lo[3] = {bvh_detail::Min3(v1.x, v2.x, v3.x),
                                bvh_detail::Min3(v1.y, v2.y, v3.y),
                                bvh_detail::Min3(v1.z, v2.z, v3.z)};
          const double hi[3] = {bvh_detail::Max3(v1.x, v2.x, v3.x),
                                bvh_detail::Max3(v1.y, v2.y, v3.y),
                                bvh_detail::Max3(v1.z, v2.z, v3.z)};
          double enter = 0;
          if (!bvh_detail::SegmentMayEnterBefore(lo, hi, query.segment, bestFraction, &enter)) {
            continue;
          }
          bvh_detail::KeepNearer(e1, e2, v1, v2, v3, bvh.order[entry], &bestFraction,
                                 &bestIndex);
        }
      }
      for (int k = passingCount - 1; k >= 0; --k) {
        const int child = passing[k];
        if (node.count[child] == 0) {
          stack[stackSize] = static_cast<int>(node.link[child]);
          stackEnter[stackSize] = enters[k];
          ++stackSize;
        }
      }
      // Ties with the best still count: only strictly later entries go.
      while (stackSize > 0 && stackEnter[stackSize - 1] > bestFraction) {
        --stackSize;
      }
      if (stackSize == 0) {
        break;
      }
      nodeIndex = stack[--stackSize];
    }
  }
  *fraction = bestFraction;
  *triangleIndex = bestIndex;
}

}  // namespace zenora::geom

#endif
