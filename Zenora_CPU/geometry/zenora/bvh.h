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
// - The nearest-hit search also skips a node that lies wholly beyond the
//   best crossing so far. A crossing reported by the frame test lies within
//   about 1e-6 M of the world segment and of the triangle (M: the largest
//   coordinate magnitude; the frame's polar angles come from acos, whose
//   error near +-1 is about 3e-8 rad per turn), so boxes are widened by
//   2^-15 M for that test.
//
// Every node test is written "skip only when a comparison holds", so NaN in
// a ray or in a bound never skips a node. Triangles with a non-finite
// coordinate have no box; they sit after the boxed ones in the order array
// and are tested on every ray.

#include <zenora/ray_triangle.h>

#include <cstdint>

namespace zenora::geom {

// Depth limit of the builder; the traversal stack holds at most one entry
// per level.
constexpr int kBvhMaxDepth = 60;
constexpr int kBvhStackSize = 64;

// 32 bytes. Bounds are floats rounded outwards from the doubles, so a box
// always contains its triangles' exact coordinates.
struct BvhNode {
  float lo[3];
  float hi[3];
  // Interior: index of the second child; the first child follows the node.
  // Leaf: first entry of its triangles in the order array.
  uint32_t link;
  // Triangle count << 2 | split axis. Count 0 marks an interior node.
  uint32_t countAxis;
};

// What a traversal reads: device pointers in a kernel.
struct BvhView {
  const BvhNode* nodes;  // nodeCount entries, root at 0; none when nothing is boxed
  int32_t nodeCount;
  const int32_t* order;  // triangle indices: leaves' entries, then the unboxed ones
  int32_t boxedCount;    // order[0, boxedCount) is covered by nodes
  int32_t triangleCount; // order[boxedCount, triangleCount) is tested on every ray
  double magnitude;      // largest |coordinate| of the boxed triangles
};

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

// Finite test without library calls: x - x is 0 only for finite x.
ZENORA_HD inline bool IsFinite(double x) { return x - x == 0; }

// The projection filter's values are, per vertex, X = (x - o.x) - s d.x with
// s = (z - o.z) / d.z, the same for Y. In exact arithmetic X = a - u t with
// a = x - o.x, u = z - o.z and t = d.x / d.z. The vertex can make X take
// both signs only if |a - u t| is within widen of 0 for some u of the box;
// this narrows [uLow, uHigh] to those u. False: no u left.
ZENORA_HD inline bool NarrowByLine(double aLow, double aHigh, double t, double directionComponent,
                                   double uAbs, double* uLow, double* uHigh) {
  const double widen = kLineRelative * (AbsMax(aLow, aHigh) + uAbs * fabs(t)) +
                       kLineAbsolute * (1 + fabs(directionComponent) + uAbs);
  const double low = aLow - widen;
  const double high = aHigh + widen;
  if (t == 0) {
    return !(low > 0 || high < 0);
  }
  double u1 = low / t;
  double u2 = high / t;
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

// False when no vertex inside box [lo, hi] can pass the projection filter of
// the line through o along d (d.z the divisor), in the exact tests' form.
// lineUsable: d.x / d.z and d.y / d.z are finite; otherwise nothing is
// skipped.
ZENORA_HD inline bool LineMayMeetBox(const double lo[3], const double hi[3], Vec3 o, Vec3 d,
                                     double tx, double ty, bool lineUsable) {
  if (!lineUsable) {
    return true;
  }
  const double uLowBound = lo[2] - o.z;
  const double uHighBound = hi[2] - o.z;
  const double uAbs = AbsMax(uLowBound, uHighBound);
  const double widenU = kLineRelative * uAbs + kLineAbsolute;
  double uLow = uLowBound - widenU;
  double uHigh = uHighBound + widenU;
  return NarrowByLine(lo[0] - o.x, hi[0] - o.x, tx, d.x, uAbs, &uLow, &uHigh) &&
         NarrowByLine(lo[1] - o.y, hi[1] - o.y, ty, d.y, uAbs, &uLow, &uHigh);
}

ZENORA_HD inline void LoadBox(const BvhNode& node, double lo[3], double hi[3]) {
  for (int axis = 0; axis < 3; ++axis) {
    lo[axis] = node.lo[axis];
    hi[axis] = node.hi[axis];
  }
}

// Can a vertex in the box pass SpansRange(..., lower, upper)?
ZENORA_HD inline bool BoxSpansRange(double lo, double hi, double lower, double upper) {
  return lo < upper && hi > lower;
}

// The filter of JudgeSegmentLineInTriangle against a box: ranges on z, y, x
// and the projection along the segment onto e2's height.
ZENORA_HD inline bool SegmentFilterMayPass(const double lo[3], const double hi[3], Vec3 e1, Vec3 e2) {
  const double lowZ = (e1.z < e2.z) ? e1.z : e2.z;
  const double highZ = (e1.z < e2.z) ? e2.z : e1.z;
  if (!BoxSpansRange(lo[2], hi[2], lowZ, highZ)) {
    return false;
  }
  const double lowY = (e1.y < e2.y) ? e1.y : e2.y;
  const double highY = (e1.y < e2.y) ? e2.y : e1.y;
  if (!BoxSpansRange(lo[1], hi[1], lowY, highY)) {
    return false;
  }
  const double lowX = (e1.x < e2.x) ? e1.x : e2.x;
  const double highX = (e1.x < e2.x) ? e2.x : e1.x;
  if (!BoxSpansRange(lo[0], hi[0], lowX, highX)) {
    return false;
  }
  const Vec3 span{e1.x - e2.x, e1.y - e2.y, e1.z - e2.z};
  const double tx = span.x / span.z;
  const double ty = span.y / span.z;
  return LineMayMeetBox(lo, hi, e2, span, tx, ty, IsFinite(tx) && IsFinite(ty));
}

// Entry of the segment e1 + f (e2 - e1) into the box widened by `widen`:
// false when it misses it for every f in [0, fLimit].
ZENORA_HD inline bool SegmentMayEnterBefore(const double lo[3], const double hi[3], const double e1[3],
                                            const double span[3], double widen, double fLimit) {
  double enter = 0;
  double leave = fLimit;
  for (int axis = 0; axis < 3; ++axis) {
    const double low = lo[axis] - widen;
    const double high = hi[axis] + widen;
    if (span[axis] == 0) {
      if (e1[axis] < low || e1[axis] > high) {
        return false;
      }
      continue;
    }
    double f1 = (low - e1[axis]) / span[axis];
    double f2 = (high - e1[axis]) / span[axis];
    if (span[axis] < 0) {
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
  return !(enter > leave);
}

struct ShadowQuery {
  Vec3 p;
  Vec3 towardSun;
  double lowerY, upperY, lowerX, upperX;
  double tx, ty;
  bool lineUsable;
};

ZENORA_HD inline ShadowQuery MakeShadowQuery(Vec3 p, Vec3 towardSun, double halfLength) {
  // The same ends and the same choice of order as JudgeRayBlockedByTriangle.
  const Vec3 sunSide = RaySunSideEnd(p, towardSun, halfLength);
  ShadowQuery query;
  query.p = p;
  query.towardSun = towardSun;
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
  query.tx = towardSun.x / towardSun.z;
  query.ty = towardSun.y / towardSun.z;
  query.lineUsable = IsFinite(query.tx) && IsFinite(query.ty);
  return query;
}

ZENORA_HD inline bool ShadowMayPass(const BvhNode& node, const ShadowQuery& query) {
  // Some vertex above P, then the y and x ranges between P and A.
  if (!(node.hi[2] > query.p.z)) {
    return false;
  }
  if (!BoxSpansRange(node.lo[1], node.hi[1], query.lowerY, query.upperY) ||
      !BoxSpansRange(node.lo[0], node.hi[0], query.lowerX, query.upperX)) {
    return false;
  }
  double lo[3];
  double hi[3];
  LoadBox(node, lo, hi);
  return LineMayMeetBox(lo, hi, query.p, query.towardSun, query.tx, query.ty, query.lineUsable);
}

ZENORA_HD inline double Component(Vec3 v, int axis) {
  return axis == 0 ? v.x : (axis == 1 ? v.y : v.z);
}

// The hit-face search's filter, chosen as HitTriangle chooses it.
enum class SegmentKind { kSloping, kAlongY, kAlongX, kOblique };

struct HitQuery {
  Vec3 e1, e2;
  SegmentKind kind;
  double ends[3];   // e1 as an array, for the distance test
  double span[3];   // e2 - e1
  double widen;     // box widening of the distance test
};

ZENORA_HD inline HitQuery MakeHitQuery(Vec3 e1, Vec3 e2, double sceneMagnitude) {
  HitQuery query;
  query.e1 = e1;
  query.e2 = e2;
  if (e1.z != e2.z) {
    query.kind = SegmentKind::kSloping;
  } else if (e1.x == e2.x) {
    query.kind = SegmentKind::kAlongY;
  } else if (e1.y == e2.y) {
    query.kind = SegmentKind::kAlongX;
  } else {
    query.kind = SegmentKind::kOblique;
  }
  query.ends[0] = e1.x;
  query.ends[1] = e1.y;
  query.ends[2] = e1.z;
  query.span[0] = e2.x - e1.x;
  query.span[1] = e2.y - e1.y;
  query.span[2] = e2.z - e1.z;
  double magnitude = sceneMagnitude;
  const double endMagnitude =
      AbsMax(AbsMax(AbsMax(e1.x, e1.y), AbsMax(e1.z, e2.x)), AbsMax(e2.y, e2.z));
  // NaN ends leave the magnitude NaN, and a NaN widening skips nothing.
  if (!(endMagnitude <= magnitude)) {
    magnitude = endMagnitude;
  }
  query.widen = kFrameRelative * magnitude + kLineAbsolute;
  return query;
}

ZENORA_HD inline bool HitMayPass(const BvhNode& node, const HitQuery& query, double bestFraction) {
  double lo[3];
  double hi[3];
  LoadBox(node, lo, hi);
  const Vec3 e1 = query.e1;
  const Vec3 e2 = query.e2;
  switch (query.kind) {
    case SegmentKind::kSloping:
      if (!SegmentFilterMayPass(lo, hi, e1, e2)) {
        return false;
      }
      break;
    case SegmentKind::kAlongY: {
      // Fields (U, height, V) = (x, z, y), as HitTriangle passes them.
      const double lo2[3] = {lo[0], lo[2], lo[1]};
      const double hi2[3] = {hi[0], hi[2], hi[1]};
      if (!SegmentFilterMayPass(lo2, hi2, Vec3{e1.x, e1.z, e1.y}, Vec3{e2.x, e2.z, e2.y})) {
        return false;
      }
      break;
    }
    case SegmentKind::kAlongX: {
      // Fields (U, height, V) = (y, z, x).
      const double lo2[3] = {lo[1], lo[2], lo[0]};
      const double hi2[3] = {hi[1], hi[2], hi[0]};
      if (!SegmentFilterMayPass(lo2, hi2, Vec3{e1.y, e1.z, e1.x}, Vec3{e2.y, e2.z, e2.x})) {
        return false;
      }
      break;
    }
    case SegmentKind::kOblique:
      break;  // no cheap filter: only the distance test below
  }
  return SegmentMayEnterBefore(lo, hi, query.ends, query.span, query.widen, bestFraction);
}

ZENORA_HD inline void KeepNearer(Vec3 e1, Vec3 e2, const TriangleSoupView& soup, int index,
                                 double* bestFraction, int* bestIndex) {
  Vec3 v1;
  Vec3 v2;
  Vec3 v3;
  LoadTriangle(soup, index, &v1, &v2, &v3);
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
    const int index = bvh.order[entry];
    if (index == skipIndex) {
      continue;
    }
    Vec3 v1;
    Vec3 v2;
    Vec3 v3;
    LoadTriangle(soup, index, &v1, &v2, &v3);
    if (JudgeRayBlockedByTriangle(p, towardSun, halfLength, v1, v2, v3, fractionLimit)) {
      return true;
    }
  }
  if (bvh.nodeCount <= 0) {
    return false;
  }
  const bvh_detail::ShadowQuery query = bvh_detail::MakeShadowQuery(p, towardSun, halfLength);
  int stack[kBvhStackSize];
  int stackSize = 0;
  int nodeIndex = 0;
  for (;;) {
    const BvhNode& node = bvh.nodes[nodeIndex];
    if (bvh_detail::ShadowMayPass(node, query)) {
      const uint32_t count = node.countAxis >> 2;
      if (count == 0) {
        // Towards the sun first: the nearer blockers end the search sooner.
        const int axis = static_cast<int>(node.countAxis & 3u);
        int first = nodeIndex + 1;
        int second = static_cast<int>(node.link);
        if (bvh_detail::Component(towardSun, axis) < 0) {
          const int swap = first;
          first = second;
          second = swap;
        }
        stack[stackSize++] = second;
        nodeIndex = first;
        continue;
      }
      for (uint32_t entry = node.link; entry < node.link + count; ++entry) {
        const int index = bvh.order[entry];
        if (index == skipIndex) {
          continue;
        }
        Vec3 v1;
        Vec3 v2;
        Vec3 v3;
        LoadTriangle(soup, index, &v1, &v2, &v3);
        if (JudgeRayBlockedByTriangle(p, towardSun, halfLength, v1, v2, v3, fractionLimit)) {
          return true;
        }
      }
    }
    if (stackSize == 0) {
      return false;
    }
    nodeIndex = stack[--stackSize];
  }
}

// FindNearestHit through the hierarchy: the same fraction and index for any
// segment, (1.0, -1) when none is met.
ZENORA_HD inline void FindNearestHitByBvh(const BvhView& bvh, const TriangleSoupView& soup,
                                          Vec3 e1, Vec3 e2, double* fraction,
                                          int* triangleIndex) {
  double bestFraction = 1.0;
  int bestIndex = -1;
  for (int entry = bvh.boxedCount; entry < bvh.triangleCount; ++entry) {
    bvh_detail::KeepNearer(e1, e2, soup, bvh.order[entry], &bestFraction, &bestIndex);
  }
  if (bvh.nodeCount > 0) {
    const bvh_detail::HitQuery query = bvh_detail::MakeHitQuery(e1, e2, bvh.magnitude);
    int stack[kBvhStackSize];
    int stackSize = 0;
    int nodeIndex = 0;
    for (;;) {
      const BvhNode& node = bvh.nodes[nodeIndex];
      // Tested when taken from the stack, against the best crossing so far.
      if (bvh_detail::HitMayPass(node, query, bestFraction)) {
        const uint32_t count = node.countAxis >> 2;
        if (count == 0) {
          // Nearer E1 first, so the best fraction shrinks early.
          const int axis = static_cast<int>(node.countAxis & 3u);
          int first = nodeIndex + 1;
          int second = static_cast<int>(node.link);
          if (query.span[axis] < 0) {
            const int swap = first;
            first = second;
            second = swap;
          }
          stack[stackSize++] = second;
          nodeIndex = first;
          continue;
        }
        for (uint32_t entry = node.link; entry < node.link + count; ++entry) {
          bvh_detail::KeepNearer(e1, e2, soup, bvh.order[entry], &bestFraction, &bestIndex);
        }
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
