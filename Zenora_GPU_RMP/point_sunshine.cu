// GPU point sunshine: one thread per sample point walks every time step and
// every obstacle triangle, with the soup test of the geometric header that
// the CPU library's RayMesh_Point3d runs, so results match.

#include <zenora/Zenora_GPU_RMP.h>

#include <cstdint>

#include <zenora/gpu_buffers.h>
#include <zenora/gpu_device.h>
#include <zenora/gpu_launch.h>
#include <zenora/gpu_ray_tile.h>
#include <zenora/gpu_runtime.h>
#include <zenora/ray_triangle.h>

// Device-side names of the buffer table, registered with the runtime at load
// so tools can find the buffers by name; the kernel takes every buffer as a
// parameter instead of reading these.
ZENORA_DEVICE_VARIABLE(d_oneMeshFacesCount);
ZENORA_DEVICE_VARIABLE(d_SceneSize);
ZENORA_DEVICE_VARIABLE(triangleVertexArray_01_X);
ZENORA_DEVICE_VARIABLE(triangleVertexArray_01_Y);
ZENORA_DEVICE_VARIABLE(triangleVertexArray_01_Z);
ZENORA_DEVICE_VARIABLE(triangleVertexArray_02_X);
ZENORA_DEVICE_VARIABLE(triangleVertexArray_02_Y);
ZENORA_DEVICE_VARIABLE(triangleVertexArray_02_Z);
ZENORA_DEVICE_VARIABLE(triangleVertexArray_03_X);
ZENORA_DEVICE_VARIABLE(triangleVertexArray_03_Y);
ZENORA_DEVICE_VARIABLE(triangleVertexArray_03_Z);
ZENORA_DEVICE_VARIABLE(sampling_X);
ZENORA_DEVICE_VARIABLE(sampling_Y);
ZENORA_DEVICE_VARIABLE(sampling_Z);
ZENORA_DEVICE_VARIABLE(sunDirection_X);
ZENORA_DEVICE_VARIABLE(sunDirection_Y);
ZENORA_DEVICE_VARIABLE(sunDirection_Z);
ZENORA_DEVICE_VARIABLE(addMinute);
ZENORA_DEVICE_VARIABLE(d_InputRayCount);
ZENORA_DEVICE_VARIABLE(d_ResultMinute);
ZENORA_DEVICE_VARIABLE(d_Sunnyside);

namespace {

constexpr unsigned kThreadsPerBlock = 512;

}  // namespace

// At global scope so that the toolkit registers the kernel under its plain
// mangled name, not one qualified by the unit's anonymous namespace.
// 512 threads per block always; the bound keeps registers within what that needs.
__global__ void __launch_bounds__(kThreadsPerBlock) RayMesh_Point3dComputing(
    int* triangleCountBuffer, int* windowBuffer, double* sceneSizeBuffer, double* vertex1X,
    double* vertex1Y, double* vertex1Z, double* vertex2X, double* vertex2Y, double* vertex2Z,
    double* vertex3X, double* vertex3Y, double* vertex3Z, double* pointX, double* pointY,
    double* pointZ, double* towardSunX, double* towardSunY, double* towardSunZ,
    int* stepMinutes, int* rayCountBuffer, int* resultMinutes, int* marks) {
  ZENORA_DYNAMIC_SHARED(double, rayTile);
  const int rayCount = *rayCountBuffer;

  // 64-bit so the surplus threads of a window ending near INT32_MAX do not wrap.
  const std::int64_t point =
      static_cast<std::int64_t>(windowBuffer[zenora::gpu::kWindowStart]) +
      static_cast<std::int64_t>(blockIdx.x) * blockDim.x + threadIdx.x;
  const bool active = point < windowBuffer[zenora::gpu::kWindowEnd];

  const zenora::geom::TriangleSoupView soup = {vertex1X, vertex1Y, vertex1Z, vertex2X, vertex2Y,
                                               vertex2Z, vertex3X, vertex3Y, vertex3Z};
  zenora::geom::Vec3 samplePoint = {0, 0, 0};
  int triangleCount = 0;
  double halfLength = 0;
  if (active) {
    samplePoint = zenora::geom::Vec3{pointX[point], pointY[point], pointZ[point]};
    triangleCount = *triangleCountBuffer;
    halfLength = *sceneSizeBuffer;
  }
  // point * rayCount passes 2^31 in large scenes, so the row offset is 64-bit.
  const std::int64_t marksRow = point * rayCount;

  int minutes = 0;
  // Inactive threads take part too: they stage their share of the series and
  // meet the block's barriers.
  zenora::gpu::ForEachRayStep(
      rayTile, rayCount, towardSunX, towardSunY, towardSunZ, stepMinutes, active,
      [&](int step, zenora::geom::Vec3 towardSun, int minutesOfStep) {
        if (!zenora::geom::JudgeRayBlockedBySoup(soup, triangleCount, samplePoint, towardSun,
                                                 halfLength, -1,
                                                 zenora::geom::kPointFractionLimit)) {
          minutes += minutesOfStep;
          marks[marksRow + step] = 0;
        }
      });
  if (active) {
    resultMinutes[point] = minutes;
  }
}

namespace {

// The host's buffer table, named as the device variables above. Only the
// code inside this namespace names them unqualified, so the device-side
// globals of the same names are never ambiguous.
int* d_oneMeshFacesCount = nullptr;
double* d_SceneSize = nullptr;
double* triangleVertexArray_01_X = nullptr;
double* triangleVertexArray_01_Y = nullptr;
double* triangleVertexArray_01_Z = nullptr;
double* triangleVertexArray_02_X = nullptr;
double* triangleVertexArray_02_Y = nullptr;
double* triangleVertexArray_02_Z = nullptr;
double* triangleVertexArray_03_X = nullptr;
double* triangleVertexArray_03_Y = nullptr;
double* triangleVertexArray_03_Z = nullptr;
double* sampling_X = nullptr;
double* sampling_Y = nullptr;
double* sampling_Z = nullptr;
double* sunDirection_X = nullptr;
double* sunDirection_Y = nullptr;
double* sunDirection_Z = nullptr;
int* addMinute = nullptr;
int* d_InputRayCount = nullptr;
int* d_ResultMinute = nullptr;
int* d_Sunnyside = nullptr;

// False once an allocation or upload of the current set-up has failed (no
// device, out of memory): compute calls then launch nothing and write
// nothing, instead of handing the kernel null buffers.
bool sceneReady = false;
bool uploadFailed = false;

// The set-up's uploads and allocations note any failure in uploadFailed.
template <typename T>
T* Upload(const T* host, std::int64_t count) {
  return zenora::gpu::UploadToDevice(host, count, &uploadFailed);
}

int* AllocateManaged(std::int64_t count, int initial) {
  return zenora::gpu::AllocateManagedFilled(count, initial, &uploadFailed);
}

void SetUp(int device, int pointCount, double halfLength, int triangleCount,
           const double* vertex1X, const double* vertex1Y, const double* vertex1Z,
           const double* vertex2X, const double* vertex2Y, const double* vertex2Z,
           const double* vertex3X, const double* vertex3Y, const double* vertex3Z,
           const double* pointX, const double* pointY, const double* pointZ,
           const double* towardSunX, const double* towardSunY, const double* towardSunZ,
           const int* stepMinutes, int rayCount) {
  cudaSetDevice(device);
  uploadFailed = false;
  d_oneMeshFacesCount = Upload(&triangleCount, 1);
  d_SceneSize = Upload(&halfLength, 1);
  triangleVertexArray_01_X = Upload(vertex1X, triangleCount);
  triangleVertexArray_01_Y = Upload(vertex1Y, triangleCount);
  triangleVertexArray_01_Z = Upload(vertex1Z, triangleCount);
  triangleVertexArray_02_X = Upload(vertex2X, triangleCount);
  triangleVertexArray_02_Y = Upload(vertex2Y, triangleCount);
  triangleVertexArray_02_Z = Upload(vertex2Z, triangleCount);
  triangleVertexArray_03_X = Upload(vertex3X, triangleCount);
  triangleVertexArray_03_Y = Upload(vertex3Y, triangleCount);
  triangleVertexArray_03_Z = Upload(vertex3Z, triangleCount);
  sampling_X = Upload(pointX, pointCount);
  sampling_Y = Upload(pointY, pointCount);
  sampling_Z = Upload(pointZ, pointCount);
  sunDirection_X = Upload(towardSunX, rayCount);
  sunDirection_Y = Upload(towardSunY, rayCount);
  sunDirection_Z = Upload(towardSunZ, rayCount);
  addMinute = Upload(stepMinutes, rayCount);
  d_InputRayCount = Upload(&rayCount, 1);
  d_ResultMinute = AllocateManaged(pointCount, 0);
  // -1 until a compute call finds the step unblocked.
  const std::int64_t markCount =
      (pointCount > 0 && rayCount > 0)
          ? static_cast<std::int64_t>(pointCount) * static_cast<std::int64_t>(rayCount)
          : 0;
  d_Sunnyside = AllocateManaged(markCount, -1);
  sceneReady = !uploadFailed;
}

void Compute(int device, int start, int end, int* minutesOut, int* marksOut) {
  cudaSetDevice(device);
  if (!sceneReady) {
    return;
  }
  const zenora::gpu::WindowBuffer window(start, end);
  int* const windowBuffer = window.get();
  int rayCount = 0;
  // The launch sizes the ray tile by this count while the kernel reads the
  // device's: unread, the kernel would overrun its shared memory.
  const bool rayCountRead =
      cudaMemcpy(&rayCount, d_InputRayCount, sizeof(int), cudaMemcpyDeviceToHost) == cudaSuccess;
  const unsigned blocks = zenora::gpu::WindowBlocks(start, end, kThreadsPerBlock);
  // Without its window or the ray count the kernel cannot run; the results
  // left by the set-up or earlier calls are copied out as after a skipped launch.
  if (windowBuffer != nullptr && rayCountRead) {
    zenora::gpu::Launch(RayMesh_Point3dComputing, blocks, kThreadsPerBlock,
                        zenora::gpu::RayTileBytes(rayCount), d_oneMeshFacesCount, windowBuffer,
                        d_SceneSize, triangleVertexArray_01_X, triangleVertexArray_01_Y,
                        triangleVertexArray_01_Z, triangleVertexArray_02_X,
                        triangleVertexArray_02_Y, triangleVertexArray_02_Z,
                        triangleVertexArray_03_X, triangleVertexArray_03_Y,
                        triangleVertexArray_03_Z, sampling_X, sampling_Y, sampling_Z,
                        sunDirection_X, sunDirection_Y, sunDirection_Z, addMinute,
                        d_InputRayCount, d_ResultMinute, d_Sunnyside);
  }
  for (std::int64_t point = start; point < end; ++point) {
    minutesOut[point] = d_ResultMinute[point];
    // 64-bit: point count x ray count may pass 2^31.
    const std::int64_t rowStart = point * rayCount;
    for (std::int64_t step = 0; step < rayCount; ++step) {
      marksOut[rowStart + step] = d_Sunnyside[rowStart + step];
    }
  }
}

void FreeScene(int device) {
  cudaSetDevice(device);
  sceneReady = false;
  zenora::gpu::ReleaseAll(d_oneMeshFacesCount, d_SceneSize, triangleVertexArray_01_X,
                          triangleVertexArray_01_Y, triangleVertexArray_01_Z,
                          triangleVertexArray_02_X, triangleVertexArray_02_Y,
                          triangleVertexArray_02_Z, triangleVertexArray_03_X,
                          triangleVertexArray_03_Y, triangleVertexArray_03_Z, sampling_X,
                          sampling_Y, sampling_Z, sunDirection_X, sunDirection_Y, sunDirection_Z,
                          addMinute, d_InputRayCount, d_ResultMinute, d_Sunnyside);
}

}  // namespace

// The exports stop every exception at the C boundary; the host is told of no
// failure, as with the runtime's own result codes.

extern "C" ZENORA_API int GPU_DeviceValid(void) { return zenora::gpu::DeviceValidForExport(); }

extern "C" ZENORA_API void RayMesh_Point3d_SetParametrization(
    int device, int pointCount, double halfLength, int triangleCount, const double* vertex1X,
    const double* vertex1Y, const double* vertex1Z, const double* vertex2X,
    const double* vertex2Y, const double* vertex2Z, const double* vertex3X,
    const double* vertex3Y, const double* vertex3Z, const double* pointX, const double* pointY,
    const double* pointZ, const double* towardSunX, const double* towardSunY,
    const double* towardSunZ, const int* stepMinutes, int rayCount) {
  try {
    SetUp(device, pointCount, halfLength, triangleCount, vertex1X, vertex1Y, vertex1Z, vertex2X,
          vertex2Y, vertex2Z, vertex3X, vertex3Y, vertex3Z, pointX, pointY, pointZ, towardSunX,
          towardSunY, towardSunZ, stepMinutes, rayCount);
  } catch (...) {
  }
}

extern "C" ZENORA_API void RayMesh_Point3d_ComputingMode(int device, int start, int end,
                                                         int* minutesOut, int* marksOut) {
  try {
    Compute(device, start, end, minutesOut, marksOut);
  } catch (...) {
  }
}

extern "C" ZENORA_API void RayMesh_Point3d_FreeParametrization(int device) {
  try {
    FreeScene(device);
  } catch (...) {
  }
}
