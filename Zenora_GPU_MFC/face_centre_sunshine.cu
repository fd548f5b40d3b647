// GPU face-centre sunshine: one thread per face centre walks every time step
// and every obstacle triangle but its own, with the soup test of the geometric
// header that the CPU library's RayMesh_MeshFaceCenter runs, so results match.

#include <zenora/Zenora_GPU_MFC.h>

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
ZENORA_DEVICE_VARIABLE(indices);
ZENORA_DEVICE_VARIABLE(d_SceneSize);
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
ZENORA_DEVICE_VARIABLE(triangleCenter_X);
ZENORA_DEVICE_VARIABLE(triangleCenter_Y);
ZENORA_DEVICE_VARIABLE(triangleCenter_Z);
ZENORA_DEVICE_VARIABLE(sunDirection_X);
ZENORA_DEVICE_VARIABLE(sunDirection_Y);
ZENORA_DEVICE_VARIABLE(sunDirection_Z);
ZENORA_DEVICE_VARIABLE(addMinute);
ZENORA_DEVICE_VARIABLE(d_InputRayCount);
ZENORA_DEVICE_VARIABLE(d_ResultMinute);

namespace {

constexpr unsigned kThreadsPerBlock = 512;

}  // namespace

// At global scope so that the toolkit registers the kernel under its plain
// mangled name, not one qualified by the unit's anonymous namespace.
// 512 threads per block always; the bound keeps registers within what that needs.
__global__ void __launch_bounds__(kThreadsPerBlock) RayMesh_MeshFaceCenterComputing(
    int* windowBuffer, int* ownTriangleIndices, double* sceneSizeBuffer, int* triangleCountBuffer,
    double* vertex1X, double* vertex1Y, double* vertex1Z, double* vertex2X, double* vertex2Y,
    double* vertex2Z, double* vertex3X, double* vertex3Y, double* vertex3Z, double* centreX,
    double* centreY, double* centreZ, double* towardSunX, double* towardSunY,
    double* towardSunZ, int* stepMinutes, int* rayCountBuffer, int* resultMinutes) {
  ZENORA_DYNAMIC_SHARED(double, rayTile);
  const int rayCount = *rayCountBuffer;

  // 64-bit so the surplus threads of a window ending near INT32_MAX do not wrap.
  const std::int64_t face = static_cast<std::int64_t>(windowBuffer[zenora::gpu::kWindowStart]) +
                            static_cast<std::int64_t>(blockIdx.x) * blockDim.x + threadIdx.x;
  const bool active = face < windowBuffer[zenora::gpu::kWindowEnd];

  const zenora::geom::TriangleSoupView soup = {vertex1X, vertex1Y, vertex1Z, vertex2X, vertex2Y,
                                               vertex2Z, vertex3X, vertex3Y, vertex3Z};
  zenora::geom::Vec3 centre = {0, 0, 0};
  int ownTriangle = -1;
  int triangleCount = 0;
  double halfLength = 0;
  if (active) {
    centre = zenora::geom::Vec3{centreX[face], centreY[face], centreZ[face]};
    ownTriangle = ownTriangleIndices[face];
    triangleCount = *triangleCountBuffer;
    halfLength = *sceneSizeBuffer;
  }

  int minutes = 0;
  // Inactive threads take part too: they stage their share of the series and
  // meet the block's barriers.
  zenora::gpu::ForEachRayStep(
      rayTile, rayCount, towardSunX, towardSunY, towardSunZ, stepMinutes, active,
      [&](int /*step*/, zenora::geom::Vec3 towardSun, int minutesOfStep) {
        // The centre lies on its own face, which would block it at rounding
        // distance from the plane, so that triangle is skipped.
        if (!zenora::geom::JudgeRayBlockedBySoup(soup, triangleCount, centre, towardSun,
                                                 halfLength, ownTriangle,
                                                 zenora::geom::kFaceCentreFractionLimit)) {
          minutes += minutesOfStep;
        }
      });
  if (active) {
    resultMinutes[face] = minutes;
  }
}

namespace {

// The host's buffer table, named as the device variables above. Only the
// code inside this namespace names them unqualified, so the device-side
// globals of the same names are never ambiguous.
int* indices = nullptr;
double* d_SceneSize = nullptr;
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
double* triangleCenter_X = nullptr;
double* triangleCenter_Y = nullptr;
double* triangleCenter_Z = nullptr;
double* sunDirection_X = nullptr;
double* sunDirection_Y = nullptr;
double* sunDirection_Z = nullptr;
int* addMinute = nullptr;
int* d_InputRayCount = nullptr;
int* d_ResultMinute = nullptr;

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

void SetUp(int device, int faceCount, const int* ownTriangle, double halfLength,
           int triangleCount, const double* vertex1X, const double* vertex1Y,
           const double* vertex1Z, const double* vertex2X, const double* vertex2Y,
           const double* vertex2Z, const double* vertex3X, const double* vertex3Y,
           const double* vertex3Z, const double* centreX, const double* centreY,
           const double* centreZ, const double* towardSunX, const double* towardSunY,
           const double* towardSunZ, const int* stepMinutes, int rayCount) {
  cudaSetDevice(device);
  uploadFailed = false;
  indices = Upload(ownTriangle, faceCount);
  d_SceneSize = Upload(&halfLength, 1);
  d_m_fa_Count = Upload(&triangleCount, 1);
  triangleVertexArray_01_X = Upload(vertex1X, triangleCount);
  triangleVertexArray_01_Y = Upload(vertex1Y, triangleCount);
  triangleVertexArray_01_Z = Upload(vertex1Z, triangleCount);
  triangleVertexArray_02_X = Upload(vertex2X, triangleCount);
  triangleVertexArray_02_Y = Upload(vertex2Y, triangleCount);
  triangleVertexArray_02_Z = Upload(vertex2Z, triangleCount);
  triangleVertexArray_03_X = Upload(vertex3X, triangleCount);
  triangleVertexArray_03_Y = Upload(vertex3Y, triangleCount);
  triangleVertexArray_03_Z = Upload(vertex3Z, triangleCount);
  triangleCenter_X = Upload(centreX, faceCount);
  triangleCenter_Y = Upload(centreY, faceCount);
  triangleCenter_Z = Upload(centreZ, faceCount);
  sunDirection_X = Upload(towardSunX, rayCount);
  sunDirection_Y = Upload(towardSunY, rayCount);
  sunDirection_Z = Upload(towardSunZ, rayCount);
  addMinute = Upload(stepMinutes, rayCount);
  d_InputRayCount = Upload(&rayCount, 1);
  d_ResultMinute = AllocateManaged(faceCount, 0);
  sceneReady = !uploadFailed;
}

void Compute(int device, int start, int end, int* minutesOut) {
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
    zenora::gpu::Launch(RayMesh_MeshFaceCenterComputing, blocks, kThreadsPerBlock,
                        zenora::gpu::RayTileBytes(rayCount), windowBuffer, indices,
                        d_SceneSize, d_m_fa_Count, triangleVertexArray_01_X,
                        triangleVertexArray_01_Y, triangleVertexArray_01_Z,
                        triangleVertexArray_02_X, triangleVertexArray_02_Y,
                        triangleVertexArray_02_Z, triangleVertexArray_03_X,
                        triangleVertexArray_03_Y, triangleVertexArray_03_Z, triangleCenter_X,
                        triangleCenter_Y, triangleCenter_Z, sunDirection_X, sunDirection_Y,
                        sunDirection_Z, addMinute, d_InputRayCount, d_ResultMinute);
  }
  for (std::int64_t face = start; face < end; ++face) {
    minutesOut[face] = d_ResultMinute[face];
  }
}

void FreeScene(int device) {
  cudaSetDevice(device);
  sceneReady = false;
  zenora::gpu::ReleaseAll(indices, d_SceneSize, d_m_fa_Count, triangleVertexArray_01_X,
                          triangleVertexArray_01_Y, triangleVertexArray_01_Z,
                          triangleVertexArray_02_X, triangleVertexArray_02_Y,
                          triangleVertexArray_02_Z, triangleVertexArray_03_X,
                          triangleVertexArray_03_Y, triangleVertexArray_03_Z, triangleCenter_X,
                          triangleCenter_Y, triangleCenter_Z, sunDirection_X, sunDirection_Y,
                          sunDirection_Z, addMinute, d_InputRayCount, d_ResultMinute);
}

}  // namespace

// The exports stop every exception at the C boundary; the host is told of no
// failure, as with the runtime's own result codes.

extern "C" ZENORA_API int GPU_DeviceValid(void) { return zenora::gpu::DeviceValidForExport(); }

extern "C" ZENORA_API void RayMesh_MeshFaceCenter_SetParametrization(
    int device, int faceCount, const int* ownTriangle, double halfLength, int triangleCount,
    const double* vertex1X, const double* vertex1Y, const double* vertex1Z,
    const double* vertex2X, const double* vertex2Y, const double* vertex2Z,
    const double* vertex3X, const double* vertex3Y, const double* vertex3Z,
    const double* centreX, const double* centreY, const double* centreZ,
    const double* towardSunX, const double* towardSunY, const double* towardSunZ,
    const int* stepMinutes, int rayCount) {
  try {
    SetUp(device, faceCount, ownTriangle, halfLength, triangleCount, vertex1X, vertex1Y,
          vertex1Z, vertex2X, vertex2Y, vertex2Z, vertex3X, vertex3Y, vertex3Z, centreX, centreY,
          centreZ, towardSunX, towardSunY, towardSunZ, stepMinutes, rayCount);
  } catch (...) {
  }
}

extern "C" ZENORA_API void RayMesh_MeshFaceCenter_ComputingMode(int device, int start, int end,
                                                                int* minutesOut) {
  try {
    Compute(device, start, end, minutesOut);
  } catch (...) {
  }
}

extern "C" ZENORA_API void RayMesh_MeshFaceCenter_FreeParametrization(int device) {
  try {
    FreeScene(device);
  } catch (...) {
  }
}
