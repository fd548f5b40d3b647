// GPU point sunshine: one thread per sample point walks every time step and
// every obstacle triangle, with the soup test of the geometric header that
// the CPU library's RayMesh_Point3d runs, so results match.

#include <zenora/Zenora_GPU_RMP.h>

#include <cstdint>

#include <zenora/gpu_backend.h>
#include <zenora/gpu_buffers.h>
#include <zenora/gpu_device.h>
#include <zenora/gpu_launch.h>
#include <zenora/gpu_ray_tile.h>
#include <zenora/gpu_runtime.h>
#include <zenora/ray_triangle.h>

// The buffers, in the order of their device variables.
#define ZENORA_RMP_BUFFERS(BUFFER)         \
  BUFFER(int, d_oneMeshFacesCount)         \
  BUFFER(double, d_SceneSize)              \
  BUFFER(double, triangleVertexArray_01_X) \
  BUFFER(double, triangleVertexArray_01_Y) \
  BUFFER(double, triangleVertexArray_01_Z) \
  BUFFER(double, triangleVertexArray_02_X) \
  BUFFER(double, triangleVertexArray_02_Y) \
  BUFFER(double, triangleVertexArray_02_Z) \
  BUFFER(double, triangleVertexArray_03_X) \
  BUFFER(double, triangleVertexArray_03_Y) \
  BUFFER(double, triangleVertexArray_03_Z) \
  BUFFER(double, sampling_X)               \
  BUFFER(double, sampling_Y)               \
  BUFFER(double, sampling_Z)               \
  BUFFER(double, sunDirection_X)           \
  BUFFER(double, sunDirection_Y)           \
  BUFFER(double, sunDirection_Z)           \
  BUFFER(int, addMinute)                   \
  BUFFER(int, d_InputRayCount)             \
  BUFFER(int, d_ResultMinute)              \
  BUFFER(int, d_Sunnyside)

ZENORA_GPU_DEVICE_VARIABLES(ZENORA_RMP_BUFFERS)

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

ZENORA_GPU_HOST_POINTERS(ZENORA_RMP_BUFFERS)

zenora::gpu::SetUpState scene;

void SetUp(int pointCount, double halfLength, int triangleCount, const double* vertex1X,
           const double* vertex1Y, const double* vertex1Z, const double* vertex2X,
           const double* vertex2Y, const double* vertex2Z, const double* vertex3X,
           const double* vertex3Y, const double* vertex3Z, const double* pointX,
           const double* pointY, const double* pointZ, const double* towardSunX,
           const double* towardSunY, const double* towardSunZ, const int* stepMinutes,
           int rayCount) {
  scene.Begin();
  d_oneMeshFacesCount = scene.Upload(&triangleCount, 1);
  d_SceneSize = scene.Upload(&halfLength, 1);
  triangleVertexArray_01_X = scene.Upload(vertex1X, triangleCount);
  triangleVertexArray_01_Y = scene.Upload(vertex1Y, triangleCount);
  triangleVertexArray_01_Z = scene.Upload(vertex1Z, triangleCount);
  triangleVertexArray_02_X = scene.Upload(vertex2X, triangleCount);
  triangleVertexArray_02_Y = scene.Upload(vertex2Y, triangleCount);
  triangleVertexArray_02_Z = scene.Upload(vertex2Z, triangleCount);
  triangleVertexArray_03_X = scene.Upload(vertex3X, triangleCount);
  triangleVertexArray_03_Y = scene.Upload(vertex3Y, triangleCount);
  triangleVertexArray_03_Z = scene.Upload(vertex3Z, triangleCount);
  sampling_X = scene.Upload(pointX, pointCount);
  sampling_Y = scene.Upload(pointY, pointCount);
  sampling_Z = scene.Upload(pointZ, pointCount);
  sunDirection_X = scene.Upload(towardSunX, rayCount);
  sunDirection_Y = scene.Upload(towardSunY, rayCount);
  sunDirection_Z = scene.Upload(towardSunZ, rayCount);
  addMinute = scene.Upload(stepMinutes, rayCount);
  d_InputRayCount = scene.Upload(&rayCount, 1);
  d_ResultMinute = scene.AllocateManagedFilled(pointCount, 0);
  // -1 until a compute call finds the step unblocked.
  const std::int64_t markCount =
      (pointCount > 0 && rayCount > 0)
          ? static_cast<std::int64_t>(pointCount) * static_cast<std::int64_t>(rayCount)
          : 0;
  d_Sunnyside = scene.AllocateManagedFilled(markCount, -1);
  scene.Finish();
}

void Compute(int start, int end, int* minutesOut, int* marksOut) {
  if (!scene.ready()) {
    return;
  }
  const zenora::gpu::WindowBuffer window(start, end);
  int* const windowBuffer = window.get();
  int rayCount = 0;
  // The launch sizes the ray tile by this count while the kernel reads the
  // device's: unread, the kernel would overrun its shared memory.
  const bool rayCountRead = zenora::gpu::ReadFromDevice(d_InputRayCount, &rayCount);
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

void FreeScene() {
  scene.Released();
  ZENORA_GPU_RELEASE_BUFFERS(ZENORA_RMP_BUFFERS)
}

}  // namespace

extern "C" ZENORA_API int GPU_DeviceValid(void) { return zenora::gpu::DeviceValidForExport(); }

extern "C" ZENORA_API void RayMesh_Point3d_SetParametrization(
    int device, int pointCount, double halfLength, int triangleCount, const double* vertex1X,
    const double* vertex1Y, const double* vertex1Z, const double* vertex2X,
    const double* vertex2Y, const double* vertex2Z, const double* vertex3X,
    const double* vertex3Y, const double* vertex3Z, const double* pointX, const double* pointY,
    const double* pointZ, const double* towardSunX, const double* towardSunY,
    const double* towardSunZ, const int* stepMinutes, int rayCount) {
  zenora::gpu::ExportOnDevice(device, [&] {
    SetUp(pointCount, halfLength, triangleCount, vertex1X, vertex1Y, vertex1Z, vertex2X, vertex2Y,
          vertex2Z, vertex3X, vertex3Y, vertex3Z, pointX, pointY, pointZ, towardSunX, towardSunY,
          towardSunZ, stepMinutes, rayCount);
  });
}

extern "C" ZENORA_API void RayMesh_Point3d_ComputingMode(int device, int start, int end,
                                                         int* minutesOut, int* marksOut) {
  zenora::gpu::ExportOnDevice(device, [&] { Compute(start, end, minutesOut, marksOut); });
}

extern "C" ZENORA_API void RayMesh_Point3d_FreeParametrization(int device) {
  zenora::gpu::ExportOnDevice(device, [&] { FreeScene(); });
}
