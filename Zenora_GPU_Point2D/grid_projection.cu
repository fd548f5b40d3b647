// GPU grid projection: per time step, one thread per triangle casts its
// shadow onto the grid plane, then one thread per grid point tests it against
// the shadows. Both kernels run the geometric header's triangle projection and
// shadow scan, as the CPU grid mode does, so the marks match.

#include <zenora/Zenora_GPU_Point2D.h>

#include <cmath>
#include <cstddef>
#include <cstdint>

#include <zenora/gpu_buffers.h>
#include <zenora/gpu_device.h>
#include <zenora/gpu_launch.h>
#include <zenora/gpu_runtime.h>
#include <zenora/ray_triangle.h>
#include <zenora/wrapping.h>

// Device-side names of the buffer table, registered with the runtime at load
// so tools can find the buffers by name; the kernels take every buffer as a
// parameter instead of reading these.
ZENORA_DEVICE_VARIABLE(d_Plane_Z);
ZENORA_DEVICE_VARIABLE(d_oneMeshFacesCount);
ZENORA_DEVICE_VARIABLE(triangleVertexArray_01_X);
ZENORA_DEVICE_VARIABLE(triangleVertexArray_01_Y);
ZENORA_DEVICE_VARIABLE(triangleVertexArray_01_Z);
ZENORA_DEVICE_VARIABLE(triangleVertexArray_02_X);
ZENORA_DEVICE_VARIABLE(triangleVertexArray_02_Y);
ZENORA_DEVICE_VARIABLE(triangleVertexArray_02_Z);
ZENORA_DEVICE_VARIABLE(triangleVertexArray_03_X);
ZENORA_DEVICE_VARIABLE(triangleVertexArray_03_Y);
ZENORA_DEVICE_VARIABLE(triangleVertexArray_03_Z);
ZENORA_DEVICE_VARIABLE(d_SunDirection_X);
ZENORA_DEVICE_VARIABLE(d_SunDirection_Y);
ZENORA_DEVICE_VARIABLE(d_SunDirection_Z);
ZENORA_DEVICE_VARIABLE(projection_01_X);
ZENORA_DEVICE_VARIABLE(projection_01_Y);
ZENORA_DEVICE_VARIABLE(projection_01_Z);
ZENORA_DEVICE_VARIABLE(projection_02_X);
ZENORA_DEVICE_VARIABLE(projection_02_Y);
ZENORA_DEVICE_VARIABLE(projection_02_Z);
ZENORA_DEVICE_VARIABLE(projection_03_X);
ZENORA_DEVICE_VARIABLE(projection_03_Y);
ZENORA_DEVICE_VARIABLE(projection_03_Z);
ZENORA_DEVICE_VARIABLE(d_samplingPoint_Count);
ZENORA_DEVICE_VARIABLE(samplingPoint_X);
ZENORA_DEVICE_VARIABLE(samplingPoint_Y);
ZENORA_DEVICE_VARIABLE(samplingPoint_Z);
ZENORA_DEVICE_VARIABLE(d_AddMinute);
ZENORA_DEVICE_VARIABLE(d_ResultMinutes);
ZENORA_DEVICE_VARIABLE(d_Sunnyside);

namespace {

// Counts are padded to whole blocks of this size, so the kernels need no bounds test.
constexpr unsigned kThreadsPerBlock = 32;

}  // namespace

// The kernels sit at global scope so that the toolkit registers them under
// their plain mangled names, not ones qualified by the unit's anonymous
// namespace.
__global__ void GPU_ProjectionTriangelToPlane(
    double* planeZBuffer, double* vertex1X, double* vertex1Y, double* vertex1Z, double* vertex2X,
    double* vertex2Y, double* vertex2Z, double* vertex3X, double* vertex3Y, double* vertex3Z,
    double* towardSunX, double* towardSunY, double* towardSunZ, double* shadow1X,
    double* shadow1Y, double* shadow1Z, double* shadow2X, double* shadow2Y, double* shadow2Z,
    double* shadow3X, double* shadow3Y, double* shadow3Z) {
  const unsigned triangle = blockIdx.x * kThreadsPerBlock + threadIdx.x;
  zenora::geom::ProjectTriangleToPlane(
      zenora::geom::TriangleSoupView{vertex1X, vertex1Y, vertex1Z, vertex2X, vertex2Y, vertex2Z,
                                     vertex3X, vertex3Y, vertex3Z},
      static_cast<int>(triangle), zenora::geom::Vec3{*towardSunX, *towardSunY, *towardSunZ},
      *planeZBuffer,
      zenora::geom::TriangleSoupOutput{shadow1X, shadow1Y, shadow1Z, shadow2X, shadow2Y, shadow2Z,
                                       shadow3X, shadow3Y, shadow3Z});
}

// Defined after the projection kernel: the toolkit registers the kernels of
// a unit in reverse order of definition, and the judgement goes first.
__global__ void GPU_JudgePointIsInTriangle(double* pointX, double* pointY, int* triangleCountBuffer,
                                           double* shadow1X, double* shadow1Y, double* shadow2X,
                                           double* shadow2Y, double* shadow3X, double* shadow3Y,
                                           int* stepMinutesBuffer, int* resultMinutes,
                                           int* marks) {
  const unsigned point = blockIdx.x * kThreadsPerBlock + threadIdx.x;
  const double px = pointX[point];
  const double py = pointY[point];
  // A point under several shadows loses the step once.
  if (zenora::geom::FindShadowContaining(px, py, *triangleCountBuffer, shadow1X, shadow1Y,
                                         shadow2X, shadow2Y, shadow3X, shadow3Y) >= 0) {
    resultMinutes[point] = zenora::WrappingSubtract(resultMinutes[point], *stepMinutesBuffer);
    marks[point] = -1;
  }
}

namespace {

// The host's buffer table, named as the device variables above. Only the
// code inside this namespace names them unqualified, so the device-side
// globals of the same names are never ambiguous.
double* d_Plane_Z = nullptr;
int* d_oneMeshFacesCount = nullptr;
double* triangleVertexArray_01_X = nullptr;
double* triangleVertexArray_01_Y = nullptr;
double* triangleVertexArray_01_Z = nullptr;
double* triangleVertexArray_02_X = nullptr;
double* triangleVertexArray_02_Y = nullptr;
double* triangleVertexArray_02_Z = nullptr;
double* triangleVertexArray_03_X = nullptr;
double* triangleVertexArray_03_Y = nullptr;
double* triangleVertexArray_03_Z = nullptr;
double* d_SunDirection_X = nullptr;
double* d_SunDirection_Y = nullptr;
double* d_SunDirection_Z = nullptr;
double* projection_01_X = nullptr;
double* projection_01_Y = nullptr;
double* projection_01_Z = nullptr;
double* projection_02_X = nullptr;
double* projection_02_Y = nullptr;
double* projection_02_Z = nullptr;
double* projection_03_X = nullptr;
double* projection_03_Y = nullptr;
double* projection_03_Z = nullptr;
int* d_samplingPoint_Count = nullptr;
double* samplingPoint_X = nullptr;
double* samplingPoint_Y = nullptr;
double* samplingPoint_Z = nullptr;  // grid points carry no height: never allocated
int* d_AddMinute = nullptr;
int* d_ResultMinutes = nullptr;
int* d_Sunnyside = nullptr;

// A count rounded up past the next multiple of the block size: always 1 to
// 32 larger, so a count of 0 still gets one block. Formed in double as the
// host does; a negative count pads as 0.
int PaddedCount(int count) {
  const double entries = count > 0 ? static_cast<double>(count) : 0.0;
  return static_cast<int>(entries + 32.0 - std::fmod(entries, 32.0));
}

// False once an allocation of the current set-up has failed (no device, out
// of memory): compute calls then launch nothing and write nothing, instead of
// handing the kernels null buffers.
bool sceneReady = false;
bool allocationFailed = false;

// The set-up's allocations note any failure in allocationFailed.
template <typename T>
T* AllocateManaged(std::int64_t count) {
  return zenora::gpu::AllocateManaged<T>(count, &allocationFailed);
}

template <typename T>
T* AllocateManagedFilled(std::int64_t count, T initial) {
  return zenora::gpu::AllocateManagedFilled(count, initial, &allocationFailed);
}

// A managed copy of count caller entries padded to paddedCount by repeating
// the last one. With no entries there is nothing to repeat (and the caller's
// array may be empty), so the padding is zeros.
template <typename T>
T* UploadPadded(const T* host, int count, int paddedCount) {
  T* buffer = AllocateManaged<T>(paddedCount);
  if (buffer == nullptr) {
    return nullptr;
  }
  for (int entry = 0; entry < paddedCount; ++entry) {
    if (count <= 0) {
      buffer[entry] = T{};
    } else {
      buffer[entry] = host[entry < count ? entry : count - 1];
    }
  }
  return buffer;
}

void SetUp(int device, int triangleCount, const double* vertex1X, const double* vertex1Y,
           const double* vertex1Z, const double* vertex2X, const double* vertex2Y,
           const double* vertex2Z, const double* vertex3X, const double* vertex3Y,
           const double* vertex3Z, int pointCount, const double* pointX, const double* pointY) {
  cudaSetDevice(device);
  allocationFailed = false;
  const int paddedTriangles = PaddedCount(triangleCount);
  triangleVertexArray_01_X = UploadPadded(vertex1X, triangleCount, paddedTriangles);
  triangleVertexArray_01_Y = UploadPadded(vertex1Y, triangleCount, paddedTriangles);
  triangleVertexArray_01_Z = UploadPadded(vertex1Z, triangleCount, paddedTriangles);
  triangleVertexArray_02_X = UploadPadded(vertex2X, triangleCount, paddedTriangles);
  triangleVertexArray_02_Y = UploadPadded(vertex2Y, triangleCount, paddedTriangles);
  triangleVertexArray_02_Z = UploadPadded(vertex2Z, triangleCount, paddedTriangles);
  triangleVertexArray_03_X = UploadPadded(vertex3X, triangleCount, paddedTriangles);
  triangleVertexArray_03_Y = UploadPadded(vertex3Y, triangleCount, paddedTriangles);
  triangleVertexArray_03_Z = UploadPadded(vertex3Z, triangleCount, paddedTriangles);
  projection_01_X = AllocateManaged<double>(paddedTriangles);
  projection_01_Y = AllocateManaged<double>(paddedTriangles);
  projection_01_Z = AllocateManaged<double>(paddedTriangles);
  projection_02_X = AllocateManaged<double>(paddedTriangles);
  projection_02_Y = AllocateManaged<double>(paddedTriangles);
  projection_02_Z = AllocateManaged<double>(paddedTriangles);
  projection_03_X = AllocateManaged<double>(paddedTriangles);
  projection_03_Y = AllocateManaged<double>(paddedTriangles);
  projection_03_Z = AllocateManaged<double>(paddedTriangles);
  d_SunDirection_X = AllocateManaged<double>(1);
  d_SunDirection_Y = AllocateManaged<double>(1);
  d_SunDirection_Z = AllocateManaged<double>(1);
  const int paddedPoints = PaddedCount(pointCount);
  samplingPoint_X = UploadPadded(pointX, pointCount, paddedPoints);
  samplingPoint_Y = UploadPadded(pointY, pointCount, paddedPoints);
  d_ResultMinutes = AllocateManagedFilled(paddedPoints, 0);
  d_Sunnyside = AllocateManagedFilled(paddedPoints, 0);
  d_Plane_Z = AllocateManaged<double>(1);
  d_AddMinute = AllocateManaged<int>(1);
  d_oneMeshFacesCount = AllocateManaged<int>(1);
  d_samplingPoint_Count = AllocateManaged<int>(1);
  sceneReady = !allocationFailed;
}

// One step: shadows of all triangles, then the judgement of all grid points,
// then the marks out and cleared for the next step.
void ComputeStep(int triangleCount, int pointCount, std::int64_t step, int* marksOut) {
  int paddedTriangles = 0;
  cudaMemcpy(&paddedTriangles, d_oneMeshFacesCount, sizeof(int), cudaMemcpyDeviceToHost);
  zenora::gpu::Launch(GPU_ProjectionTriangelToPlane,
                      static_cast<unsigned>(paddedTriangles) / kThreadsPerBlock, kThreadsPerBlock,
                      0, d_Plane_Z, triangleVertexArray_01_X, triangleVertexArray_01_Y,
                      triangleVertexArray_01_Z, triangleVertexArray_02_X,
                      triangleVertexArray_02_Y, triangleVertexArray_02_Z,
                      triangleVertexArray_03_X, triangleVertexArray_03_Y,
                      triangleVertexArray_03_Z, d_SunDirection_X, d_SunDirection_Y,
                      d_SunDirection_Z, projection_01_X, projection_01_Y, projection_01_Z,
                      projection_02_X, projection_02_Y, projection_02_Z, projection_03_X,
                      projection_03_Y, projection_03_Z);

  // The judgement stops at the unpadded count: padded triangles are never tested.
  bool countFailed = false;
  int* const triangleCountBuffer = zenora::gpu::UploadToDevice(&triangleCount, 1, &countFailed);

  int paddedPoints = 0;
  cudaMemcpy(&paddedPoints, d_samplingPoint_Count, sizeof(int), cudaMemcpyDeviceToHost);
  // Without the count the judgement cannot run: the step's marks stay 0 and
  // the minutes unchanged, as after a skipped launch.
  if (!countFailed) {
    zenora::gpu::Launch(GPU_JudgePointIsInTriangle,
                        static_cast<unsigned>(paddedPoints) / kThreadsPerBlock, kThreadsPerBlock,
                        0, samplingPoint_X, samplingPoint_Y, triangleCountBuffer, projection_01_X,
                        projection_01_Y, projection_02_X, projection_02_Y, projection_03_X,
                        projection_03_Y, d_AddMinute, d_ResultMinutes, d_Sunnyside);
  }

  // 64-bit: steps x grid points passes 2^31 for a year of a large grid.
  const std::int64_t rowStart = step * pointCount;
  for (int point = 0; point < pointCount; ++point) {
    marksOut[rowStart + point] = d_Sunnyside[point];
  }
  for (int point = 0; point < paddedPoints; ++point) {
    d_Sunnyside[point] = 0;
  }
  cudaFree(triangleCountBuffer);
}

void Compute(int device, double planeZ, int start, int end, const double* towardSunX,
             const double* towardSunY, const double* towardSunZ, const int* stepMinutes,
             int triangleCount, int pointCount, int* minutesOut, int* marksOut) {
  cudaSetDevice(device);
  // Without a complete scene there are no buffers to store into.
  if (!sceneReady || d_Plane_Z == nullptr || d_oneMeshFacesCount == nullptr || d_samplingPoint_Count == nullptr ||
      d_SunDirection_X == nullptr || d_AddMinute == nullptr || d_ResultMinutes == nullptr ||
      d_Sunnyside == nullptr) {
    return;
  }
  *d_Plane_Z = planeZ;
  *d_oneMeshFacesCount = PaddedCount(triangleCount);
  *d_samplingPoint_Count = PaddedCount(pointCount);
  for (int step = start; step < end; ++step) {
    *d_SunDirection_X = towardSunX[step];
    *d_SunDirection_Y = towardSunY[step];
    *d_SunDirection_Z = towardSunZ[step];
    *d_AddMinute = stepMinutes[step];
    ComputeStep(triangleCount, pointCount, step, marksOut);
  }
  for (int point = 0; point < pointCount; ++point) {
    minutesOut[point] = d_ResultMinutes[point];
  }
}

void FreeScene(int device) {
  cudaSetDevice(device);
  sceneReady = false;
  zenora::gpu::ReleaseAll(d_Plane_Z, d_oneMeshFacesCount, triangleVertexArray_01_X,
                          triangleVertexArray_01_Y, triangleVertexArray_01_Z,
                          triangleVertexArray_02_X, triangleVertexArray_02_Y,
                          triangleVertexArray_02_Z, triangleVertexArray_03_X,
                          triangleVertexArray_03_Y, triangleVertexArray_03_Z, d_SunDirection_X,
                          d_SunDirection_Y, d_SunDirection_Z, projection_01_X, projection_01_Y,
                          projection_01_Z, projection_02_X, projection_02_Y, projection_02_Z,
                          projection_03_X, projection_03_Y, projection_03_Z, d_samplingPoint_Count,
                          samplingPoint_X, samplingPoint_Y, samplingPoint_Z, d_AddMinute,
                          d_ResultMinutes, d_Sunnyside);
}

}  // namespace

// The exports stop every exception at the C boundary; the host is told of no
// failure, as with the runtime's own result codes.

extern "C" ZENORA_API int GPU_DeviceValid(void) { return zenora::gpu::DeviceValidForExport(); }

extern "C" ZENORA_API void RayMesh_Point2D_SetParametrization(
    int device, int triangleCount, const double* vertex1X, const double* vertex1Y,
    const double* vertex1Z, const double* vertex2X, const double* vertex2Y,
    const double* vertex2Z, const double* vertex3X, const double* vertex3Y,
    const double* vertex3Z, int pointCount, const double* pointX, const double* pointY) {
  try {
    SetUp(device, triangleCount, vertex1X, vertex1Y, vertex1Z, vertex2X, vertex2Y, vertex2Z,
          vertex3X, vertex3Y, vertex3Z, pointCount, pointX, pointY);
  } catch (...) {
  }
}

extern "C" ZENORA_API void RayMesh_Point2D_ComputingMode(
    int device, double planeZ, int start, int end, const double* towardSunX,
    const double* towardSunY, const double* towardSunZ, const int* stepMinutes,
    int triangleCount, int pointCount, int* minutesOut, int* marksOut) {
  try {
    Compute(device, planeZ, start, end, towardSunX, towardSunY, towardSunZ, stepMinutes,
            triangleCount, pointCount, minutesOut, marksOut);
  } catch (...) {
  }
}

extern "C" ZENORA_API void RayMesh_Point2D_FreeParametrization(int device) {
  try {
    FreeScene(device);
  } catch (...) {
  }
}
