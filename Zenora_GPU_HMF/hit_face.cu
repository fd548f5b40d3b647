// GPU hit-face search: one thread per segment finds the nearest obstacle
// triangle with the geometric header's nearest-hit tests, the same code that
// the CPU library's RayMesh_HitMeshFaceID runs, so both give the same
// answers: through the culling hierarchy built at set-up, or over every
// triangle when the full scan is requested (<zenora/gpu_culling.h>).

#include <zenora/Zenora_GPU_HMF.h>

#include <cstddef>
#include <cstdint>

#include <zenora/gpu_backend.h>
#include <zenora/gpu_buffers.h>
#include <zenora/gpu_culling.h>
#include <zenora/gpu_device.h>
#include <zenora/gpu_kernel.h>
#include <zenora/gpu_launch.h>
#include <zenora/gpu_runtime.h>
#include <zenora/ray_triangle.h>

// The buffers, in the order of their device variables.
#define ZENORA_HMF_BUFFERS(BUFFER)           \
  BUFFER(int, d_m_fa_Count)                  \
  ZENORA_GPU_TRIANGLE_VERTEX_BUFFERS(BUFFER) \
  BUFFER(double, sunPositions_X)             \
  BUFFER(double, sunPositions_Y)             \
  BUFFER(double, sunPositions_Z)             \
  BUFFER(double, po_X)                       \
  BUFFER(double, po_Y)                       \
  BUFFER(double, po_Z)                       \
  BUFFER(double, pointOnLinePositions)       \
  BUFFER(int, meshFaceIndices)               \
  ZENORA_GPU_BVH_BUFFERS(BUFFER)

ZENORA_GPU_DEVICE_VARIABLES(ZENORA_HMF_BUFFERS)

namespace {

constexpr unsigned kThreadsPerBlock = 512;

}  // namespace

// At global scope so that the toolkit registers the kernel under its plain
// mangled name, not one qualified by the unit's anonymous namespace.
__global__ void RayMesh_HitMeshFaceIDComputing(
    int* windowBuffer, int* triangleCountBuffer, double* vertex1X, double* vertex1Y,
    double* vertex1Z, double* vertex2X, double* vertex2Y, double* vertex2Z, double* vertex3X,
    double* vertex3Y, double* vertex3Z, double* firstEndX, double* firstEndY, double* firstEndZ,
    double* secondEndX, double* secondEndY, double* secondEndZ, double* hitFractions,
    int* hitTriangles) {
  const std::int64_t segment = zenora::gpu::WindowItem(windowBuffer);
  if (segment >= windowBuffer[zenora::gpu::kWindowEnd]) {
    return;
  }
  const zenora::geom::TriangleSoupView soup = {vertex1X, vertex1Y, vertex1Z, vertex2X, vertex2Y,
                                               vertex2Z, vertex3X, vertex3Y, vertex3Z};
  const zenora::geom::Vec3 firstEnd = {firstEndX[segment], firstEndY[segment],
                                       firstEndZ[segment]};
  const zenora::geom::Vec3 secondEnd = {secondEndX[segment], secondEndY[segment],
                                        secondEndZ[segment]};
  double fraction = 1.0;
  int triangle = -1;
  zenora::geom::FindNearestHit(soup, *triangleCountBuffer, firstEnd, secondEnd, &fraction,
                               &triangle);
  hitFractions[segment] = fraction;
  hitTriangles[segment] = triangle;
}

// The same through the culling hierarchy; the soup is in leaf order and the
// triangle reported is the caller's index.
__global__ void RayMesh_HitMeshFaceIDCulledComputing(
    int* windowBuffer, int* triangleCountBuffer, double* vertex1X, double* vertex1Y,
    double* vertex1Z, double* vertex2X, double* vertex2Y, double* vertex2Z, double* vertex3X,
    double* vertex3Y, double* vertex3Z, double* firstEndX, double* firstEndY, double* firstEndZ,
    double* secondEndX, double* secondEndY, double* secondEndZ, double* hitFractions,
    int* hitTriangles, zenora::geom::BvhNode* bvhNodes, std::int32_t* bvhOrder,
    std::int32_t* bvhCounts, double* bvhMagnitude) {
  (void)triangleCountBuffer;  // the hierarchy's counts cover every triangle
  const std::int64_t segment = zenora::gpu::WindowItem(windowBuffer);
  if (segment >= windowBuffer[zenora::gpu::kWindowEnd]) {
    return;
  }
  const zenora::geom::TriangleSoupView soup = {vertex1X, vertex1Y, vertex1Z, vertex2X, vertex2Y,
                                               vertex2Z, vertex3X, vertex3Y, vertex3Z};
  const zenora::geom::BvhView bvh =
      zenora::gpu::DeviceBvhView(bvhNodes, bvhOrder, bvhCounts, bvhMagnitude);
  const zenora::geom::Vec3 firstEnd = {firstEndX[segment], firstEndY[segment],
                                       firstEndZ[segment]};
  const zenora::geom::Vec3 secondEnd = {secondEndX[segment], secondEndY[segment],
                                        secondEndZ[segment]};
  double fraction = 1.0;
  int triangle = -1;
  zenora::geom::FindNearestHitByBvh(bvh, soup, firstEnd, secondEnd, &fraction, &triangle);
  hitFractions[segment] = fraction;
  hitTriangles[segment] = triangle;
}

namespace {

ZENORA_GPU_HOST_POINTERS(ZENORA_HMF_BUFFERS)

zenora::gpu::SetUpState scene;
// Whether the set-up built the hierarchy (and uploaded the soup in leaf order).
bool culled = false;

void SetUp(int triangleCount, const zenora::geom::TriangleSoupView& soup, int segmentCount,
           const double* firstEndX, const double* firstEndY, const double* firstEndZ,
           const double* secondEndX, const double* secondEndY, const double* secondEndZ) {
  scene.Begin();
  zenora::gpu::CullingScene culling;
  zenora::gpu::PrepareCulling(soup, triangleCount, &culling);
  culled = culling.culled;
  d_m_fa_Count = scene.Upload(&triangleCount, 1);
  const auto upload = [&](const double* values) { return scene.Upload(values, triangleCount); };
  ZENORA_GPU_SET_TRIANGLE_VERTEX_BUFFERS(culling.soup, upload)
  sunPositions_X = scene.Upload(firstEndX, segmentCount);
  sunPositions_Y = scene.Upload(firstEndY, segmentCount);
  sunPositions_Z = scene.Upload(firstEndZ, segmentCount);
  po_X = scene.Upload(secondEndX, segmentCount);
  po_Y = scene.Upload(secondEndY, segmentCount);
  po_Z = scene.Upload(secondEndZ, segmentCount);
  // Every segment reads as a miss until a compute call covers it.
  pointOnLinePositions = scene.AllocateManagedFilled<double>(segmentCount, 1.0);
  meshFaceIndices = scene.AllocateManagedFilled<int>(segmentCount, -1);
  if (culled) {
    ZENORA_GPU_SET_BVH_BUFFERS(scene, culling)
  }
  scene.Finish();
}

void Compute(int start, int end, double* hitFractionsOut, int* hitTrianglesOut) {
  // Without a complete scene, or with no segments, there is nothing to
  // compute or copy.
  if (!scene.ready() || d_m_fa_Count == nullptr || pointOnLinePositions == nullptr ||
      meshFaceIndices == nullptr) {
    return;
  }
  const zenora::gpu::WindowBuffer window(start, end);
  int* const windowBuffer = window.get();
  // No blocks for an empty window: the launch is skipped, the wait still runs.
  const unsigned blocks = zenora::gpu::WindowBlocks(start, end, kThreadsPerBlock);
  // Without its window the kernel cannot run; the results left by the set-up
  // or earlier calls are copied out as after a skipped launch.
  if (windowBuffer != nullptr && culled) {
    zenora::gpu::Launch(RayMesh_HitMeshFaceIDCulledComputing, blocks, kThreadsPerBlock, 0,
                        windowBuffer, d_m_fa_Count, triangleVertexArray_01_X,
                        triangleVertexArray_01_Y, triangleVertexArray_01_Z,
                        triangleVertexArray_02_X, triangleVertexArray_02_Y,
                        triangleVertexArray_02_Z, triangleVertexArray_03_X,
                        triangleVertexArray_03_Y, triangleVertexArray_03_Z, sunPositions_X,
                        sunPositions_Y, sunPositions_Z, po_X, po_Y, po_Z, pointOnLinePositions,
                        meshFaceIndices, d_BvhNodes, d_BvhOrder, d_BvhCounts, d_BvhMagnitude);
  } else if (windowBuffer != nullptr) {
    zenora::gpu::Launch(RayMesh_HitMeshFaceIDComputing, blocks, kThreadsPerBlock, 0, windowBuffer,
                        d_m_fa_Count, triangleVertexArray_01_X, triangleVertexArray_01_Y,
                        triangleVertexArray_01_Z, triangleVertexArray_02_X,
                        triangleVertexArray_02_Y, triangleVertexArray_02_Z,
                        triangleVertexArray_03_X, triangleVertexArray_03_Y,
                        triangleVertexArray_03_Z, sunPositions_X, sunPositions_Y,
                        sunPositions_Z, po_X, po_Y, po_Z, pointOnLinePositions,
                        meshFaceIndices);
  }
  for (std::int64_t segment = start; segment < end; ++segment) {
    hitFractionsOut[segment] = pointOnLinePositions[segment];
    hitTrianglesOut[segment] = meshFaceIndices[segment];
  }
}

}  // namespace

extern "C" ZENORA_API int GPU_DeviceValid(void) { return zenora::gpu::DeviceValidForExport(); }

extern "C" ZENORA_API void RayMesh_HitMeshFaceID_SetParametrization(
    int device, int triangleCount, const double* vertex1X, const double* vertex1Y,
    const double* vertex1Z, const double* vertex2X, const double* vertex2Y,
    const double* vertex2Z, const double* vertex3X, const double* vertex3Y,
    const double* vertex3Z, int segmentCount, const double* firstEndX, const double* firstEndY,
    const double* firstEndZ, const double* secondEndX, const double* secondEndY,
    const double* secondEndZ) {
  zenora::gpu::ExportOnDevice(device, [&] {
    SetUp(triangleCount,
          zenora::geom::TriangleSoupView{vertex1X, vertex1Y, vertex1Z, vertex2X, vertex2Y, vertex2Z,
                                         vertex3X, vertex3Y, vertex3Z},
          segmentCount, firstEndX, firstEndY, firstEndZ, secondEndX, secondEndY, secondEndZ);
  });
}

extern "C" ZENORA_API void RayMesh_HitMeshFaceID_ComputingMode(int device, int start, int end,
                                                               double* hitFractionsOut,
                                                               int* hitTrianglesOut) {
  zenora::gpu::ExportOnDevice(device,
                              [&] { Compute(start, end, hitFractionsOut, hitTrianglesOut); });
}

ZENORA_GPU_FREE_EXPORT(RayMesh_HitMeshFaceID_FreeParametrization, scene, ZENORA_HMF_BUFFERS)
