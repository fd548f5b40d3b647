// GPU hit-face search: one thread per segment tests every obstacle triangle
// with the geometric header's nearest-hit search, the same code that the CPU
// library's RayMesh_HitMeshFaceID runs, so both give the same answers.

#include <zenora/Zenora_GPU_HMF.h>

#include <cstddef>
#include <cstdint>

#include <zenora/gpu_buffers.h>
#include <zenora/gpu_device.h>
#include <zenora/gpu_launch.h>
#include <zenora/gpu_runtime.h>
#include <zenora/ray_triangle.h>

// Device-side names of the buffer table, registered with the runtime at load
// so tools can find the buffers by name; the kernel takes every buffer as a
// parameter instead of reading these.
ZENORA_DEVICE_VARIABLE(d_m_fa_Count);
ZENORA_DEVICE_VARIABLE(triangleVertexArray_01_X);
ZENORA_DEVICE_VARIABLE(triangleVertexArray_01_Y);
ZENORA_DEVICE_VARIABLE(triangleVertexArray_01_Z);
ZENORA_DEVICE_VARIABLE(triangleVertexArray_02_X);
ZENORA_DEVICE_VARIABLE(triangleVertexArray_02_Y);
ZENORA_DEVICE_VARIABLE(triangleVertexArray_02_Z);
ZENORA_DEVICE_VARIABLE(triangleVertexArray_03_X);
ZENORA_DEVICE_VARIABLE(triangleVertexArray_03_Y);
ZENORA_DEVICE_VARIABLE(triangleVertexArray_03_Z);
ZENORA_DEVICE_VARIABLE(sunPositions_X);
ZENORA_DEVICE_VARIABLE(sunPositions_Y);
ZENORA_DEVICE_VARIABLE(sunPositions_Z);
ZENORA_DEVICE_VARIABLE(po_X);
ZENORA_DEVICE_VARIABLE(po_Y);
ZENORA_DEVICE_VARIABLE(po_Z);
ZENORA_DEVICE_VARIABLE(pointOnLinePositions);
ZENORA_DEVICE_VARIABLE(meshFaceIndices);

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
  // 64-bit so the surplus threads of a window ending near INT32_MAX do not wrap.
  const std::int64_t segment =
      static_cast<std::int64_t>(windowBuffer[zenora::gpu::kWindowStart]) +
      static_cast<std::int64_t>(blockIdx.x) * blockDim.x + threadIdx.x;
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

namespace {

// The host's buffer table, named as the device variables above. Only the
// code inside this namespace names them unqualified, so the device-side
// globals of the same names are never ambiguous.
int* d_m_fa_Count = nullptr;
double* triangleVertexArray_01_X = nullptr;
double* triangleVertexArray_01_Y = nullptr;
double* triangleVertexArray_01_Z = nullptr;
double* triangleVertexArray_02_X = nullptr;
double* triangleVertexArray_02_Y = nullptr;
double* triangleVertexArray_02_Z = nullptr;
double* triangleVertexArray_03_X = nullptr;
double* triangleVertexArray_03_Y = nullptr;
double* triangleVertexArray_03_Z = nullptr;
double* sunPositions_X = nullptr;
double* sunPositions_Y = nullptr;
double* sunPositions_Z = nullptr;
double* po_X = nullptr;
double* po_Y = nullptr;
double* po_Z = nullptr;
double* pointOnLinePositions = nullptr;
int* meshFaceIndices = nullptr;

// False once an allocation or upload of the current set-up has failed (no
// device, out of memory): compute calls then launch nothing and write
// nothing, instead of handing the kernel null or unfilled buffers.
bool sceneReady = false;
bool uploadFailed = false;

// The set-up's uploads and allocations note any failure in uploadFailed.
template <typename T>
T* UploadToDevice(const T* host, std::int64_t count) {
  return zenora::gpu::UploadToDevice(host, count, &uploadFailed);
}

template <typename T>
T* AllocateManagedFilled(std::int64_t count, T initial) {
  return zenora::gpu::AllocateManagedFilled(count, initial, &uploadFailed);
}

void SetUp(int device, int triangleCount, const double* vertex1X, const double* vertex1Y,
           const double* vertex1Z, const double* vertex2X, const double* vertex2Y,
           const double* vertex2Z, const double* vertex3X, const double* vertex3Y,
           const double* vertex3Z, int segmentCount, const double* firstEndX,
           const double* firstEndY, const double* firstEndZ, const double* secondEndX,
           const double* secondEndY, const double* secondEndZ) {
  cudaSetDevice(device);
  uploadFailed = false;
  d_m_fa_Count = UploadToDevice(&triangleCount, 1);
  triangleVertexArray_01_X = UploadToDevice(vertex1X, triangleCount);
  triangleVertexArray_01_Y = UploadToDevice(vertex1Y, triangleCount);
  triangleVertexArray_01_Z = UploadToDevice(vertex1Z, triangleCount);
  triangleVertexArray_02_X = UploadToDevice(vertex2X, triangleCount);
  triangleVertexArray_02_Y = UploadToDevice(vertex2Y, triangleCount);
  triangleVertexArray_02_Z = UploadToDevice(vertex2Z, triangleCount);
  triangleVertexArray_03_X = UploadToDevice(vertex3X, triangleCount);
  triangleVertexArray_03_Y = UploadToDevice(vertex3Y, triangleCount);
  triangleVertexArray_03_Z = UploadToDevice(vertex3Z, triangleCount);
  sunPositions_X = UploadToDevice(firstEndX, segmentCount);
  sunPositions_Y = UploadToDevice(firstEndY, segmentCount);
  sunPositions_Z = UploadToDevice(firstEndZ, segmentCount);
  po_X = UploadToDevice(secondEndX, segmentCount);
  po_Y = UploadToDevice(secondEndY, segmentCount);
  po_Z = UploadToDevice(secondEndZ, segmentCount);
  // Every segment reads as a miss until a compute call covers it.
  pointOnLinePositions = AllocateManagedFilled<double>(segmentCount, 1.0);
  meshFaceIndices = AllocateManagedFilled<int>(segmentCount, -1);
  sceneReady = !uploadFailed;
}

void Compute(int device, int start, int end, double* hitFractionsOut, int* hitTrianglesOut) {
  cudaSetDevice(device);
  // Without a complete scene, or with no segments, there is nothing to
  // compute or copy.
  if (!sceneReady || d_m_fa_Count == nullptr || pointOnLinePositions == nullptr ||
      meshFaceIndices == nullptr) {
    return;
  }
  const zenora::gpu::WindowBuffer window(start, end);
  int* const windowBuffer = window.get();
  // No blocks for an empty window: the launch is skipped, the wait still runs.
  const unsigned blocks = zenora::gpu::WindowBlocks(start, end, kThreadsPerBlock);
  // Without its window the kernel cannot run; the results left by the set-up
  // or earlier calls are copied out as after a skipped launch.
  if (windowBuffer != nullptr) {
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

void FreeScene(int device) {
  cudaSetDevice(device);
  sceneReady = false;
  zenora::gpu::ReleaseAll(d_m_fa_Count, triangleVertexArray_01_X, triangleVertexArray_01_Y,
                          triangleVertexArray_01_Z, triangleVertexArray_02_X,
                          triangleVertexArray_02_Y, triangleVertexArray_02_Z,
                          triangleVertexArray_03_X, triangleVertexArray_03_Y,
                          triangleVertexArray_03_Z, sunPositions_X, sunPositions_Y, sunPositions_Z,
                          po_X, po_Y, po_Z, pointOnLinePositions, meshFaceIndices);
}

}  // namespace

// The exports stop every exception at the C boundary; the host is told of no
// failure, as with the runtime's own result codes.

extern "C" ZENORA_API int GPU_DeviceValid(void) { return zenora::gpu::DeviceValidForExport(); }

extern "C" ZENORA_API void RayMesh_HitMeshFaceID_SetParametrization(
    int device, int triangleCount, const double* vertex1X, const double* vertex1Y,
    const double* vertex1Z, const double* vertex2X, const double* vertex2Y,
    const double* vertex2Z, const double* vertex3X, const double* vertex3Y,
    const double* vertex3Z, int segmentCount, const double* firstEndX, const double* firstEndY,
    const double* firstEndZ, const double* secondEndX, const double* secondEndY,
    const double* secondEndZ) {
  try {
    SetUp(device, triangleCount, vertex1X, vertex1Y, vertex1Z, vertex2X, vertex2Y, vertex2Z,
          vertex3X, vertex3Y, vertex3Z, segmentCount, firstEndX, firstEndY, firstEndZ,
          secondEndX, secondEndY, secondEndZ);
  } catch (...) {
  }
}

extern "C" ZENORA_API void RayMesh_HitMeshFaceID_ComputingMode(int device, int start, int end,
                                                               double* hitFractionsOut,
                                                               int* hitTrianglesOut) {
  try {
    Compute(device, start, end, hitFractionsOut, hitTrianglesOut);
  } catch (...) {
  }
}

extern "C" ZENORA_API void RayMesh_HitMeshFaceID_FreeParametrization(int device) {
  try {
    FreeScene(device);
  } catch (...) {
  }
}
