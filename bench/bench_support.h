#ifndef ZENORA_BENCH_BENCH_SUPPORT_H
#define ZENORA_BENCH_BENCH_SUPPORT_H

// What the culling and back-end benchmarks share: timing, medians, table
// rows, and the same box city in Embree 3 for the comparison rows.

#include <zenora/box_city.h>

#ifdef ZENORA_HAVE_EMBREE
#include <embree3/rtcore.h>
#endif

#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

namespace zenora::bench {

using geom::Vec3;

inline double Seconds(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The sum of body(i) over [0, count) on all threads, at least `grain`
// items a task.
template <typename Index, typename Body>
int64_t ParallelCount(Index count, Index grain, const Body& body) {
  return tbb::parallel_reduce(
      tbb::blocked_range<Index>(0, count, grain), int64_t{0},
      [&](const tbb::blocked_range<Index>& range, int64_t sum) {
        for (Index i = range.begin(); i < range.end(); ++i) {
          sum += body(i);
        }
        return sum;
      },
      [](int64_t a, int64_t b) { return a + b; });
}

inline double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// One table row: the label in labelWidth columns, then each value ("-" for NaN).
inline void Row(const char* label, const std::vector<double>& values, const char* format,
                int labelWidth) {
  std::printf("%-*s", labelWidth, label);
  for (double value : values) {
    if (std::isnan(value)) {
      std::printf(" %12s", "-");
    } else {
      std::printf(format, value);
    }
  }
  std::printf("\n");
}

#ifdef ZENORA_HAVE_EMBREE
// A shadow ray that ignores one triangle, as a face centre ignores its own
// face: the context a filter function reads the triangle from.
struct EmbreeSkipContext {
  RTCIntersectContext context;
  unsigned skip;
};

inline void EmbreeSkipFilter(const RTCFilterFunctionNArguments* arguments) {
  const auto* context = reinterpret_cast<const EmbreeSkipContext*>(arguments->context);
  for (unsigned i = 0; i < arguments->N; ++i) {
    if (arguments->valid[i] != 0 &&
        RTCHitN_primID(arguments->hit, arguments->N, i) == context->skip) {
      arguments->valid[i] = 0;
    }
  }
}

struct EmbreeScene {
  RTCDevice device = nullptr;
  RTCScene scene = nullptr;
  double buildSeconds = 0;

  explicit EmbreeScene(const zenora::test::BoxCity& city) {
    device = rtcNewDevice(nullptr);
    scene = rtcNewScene(device);
    rtcSetSceneFlags(scene, RTC_SCENE_FLAG_CONTEXT_FILTER_FUNCTION);
    const int count = city.Count();
    RTCGeometry geometry = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
    auto* vertices = static_cast<float*>(rtcSetNewGeometryBuffer(
        geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 3 * sizeof(float),
        3 * static_cast<std::size_t>(count)));
    auto* indices = static_cast<unsigned*>(rtcSetNewGeometryBuffer(
        geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(unsigned),
        static_cast<std::size_t>(count)));
    for (int i = 0; i < count; ++i) {
      const double values[9] = {city.x1[i], city.y1[i], city.z1[i], city.x2[i], city.y2[i],
                                city.z2[i], city.x3[i], city.y3[i], city.z3[i]};
      for (int k = 0; k < 9; ++k) {
        vertices[9 * static_cast<std::size_t>(i) + k] = static_cast<float>(values[k]);
      }
      for (int k = 0; k < 3; ++k) {
        indices[3 * static_cast<std::size_t>(i) + k] = static_cast<unsigned>(3 * i + k);
      }
    }
    buildSeconds = Seconds([&] {
      rtcCommitGeometry(geometry);
      rtcAttachGeometry(scene, geometry);
      rtcCommitScene(scene);
    });
    rtcReleaseGeometry(geometry);
  }
  ~EmbreeScene() {
    rtcReleaseScene(scene);
    rtcReleaseDevice(device);
  }
  EmbreeScene(const EmbreeScene&) = delete;
  EmbreeScene& operator=(const EmbreeScene&) = delete;

  // A shadow ray from origin along direction, `length` long.
  static RTCRay ShadowRay(Vec3 origin, Vec3 direction, double length) {
    RTCRay ray{};
    ray.org_x = static_cast<float>(origin.x);
    ray.org_y = static_cast<float>(origin.y);
    ray.org_z = static_cast<float>(origin.z);
    ray.dir_x = static_cast<float>(direction.x);
    ray.dir_y = static_cast<float>(direction.y);
    ray.dir_z = static_cast<float>(direction.z);
    ray.tnear = 0;
    ray.tfar = static_cast<float>(length);
    ray.mask = 0xFFFFFFFFu;
    return ray;
  }

  // Occluded, ignoring triangle `skip`.
  bool OccludedSkipping(Vec3 origin, Vec3 direction, double length, int skip) const {
    EmbreeSkipContext context;
    rtcInitIntersectContext(&context.context);
    context.context.filter = EmbreeSkipFilter;
    context.skip = static_cast<unsigned>(skip);
    RTCRay ray = ShadowRay(origin, direction, length);
    rtcOccluded1(scene, &context.context, &ray);
    return ray.tfar < 0;
  }

  bool Occluded(Vec3 origin, Vec3 direction, double length) const {
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    RTCRay ray = ShadowRay(origin, direction, length);
    rtcOccluded1(scene, &context, &ray);
    return ray.tfar < 0;
  }

  int Nearest(Vec3 e1, Vec3 e2) const {
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    RTCRayHit hit{};
    hit.ray.org_x = static_cast<float>(e1.x);
    hit.ray.org_y = static_cast<float>(e1.y);
    hit.ray.org_z = static_cast<float>(e1.z);
    hit.ray.dir_x = static_cast<float>(e2.x - e1.x);
    hit.ray.dir_y = static_cast<float>(e2.y - e1.y);
    hit.ray.dir_z = static_cast<float>(e2.z - e1.z);
    hit.ray.tnear = 0;
    hit.ray.tfar = 1;
    hit.ray.mask = 0xFFFFFFFFu;
    hit.hit.geomID = RTC_INVALID_GEOMETRY_ID;
    rtcIntersect1(scene, &context, &hit);
    return hit.hit.geomID == RTC_INVALID_GEOMETRY_ID ? -1 : static_cast<int>(hit.hit.primID);
  }
};
#endif

}  // namespace zenora::bench

#endif
