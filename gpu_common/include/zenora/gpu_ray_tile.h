#ifndef ZENORA_GPU_RAY_TILE_H
#define ZENORA_GPU_RAY_TILE_H

// The ray tile of the sunshine kernels: the sun series (direction and minutes
// per step) staged in the block's dynamic shared memory, tile by tile, so each
// thread reads a step from shared memory instead of four global loads. The
// host launches through LaunchWithRayTile, which sizes the shared memory with
// RayTileBytes; the kernel walks the series with ForEachRayStep and keeps only
// its own per-step test and writes.
// Include from a kernel's .cu.

#include <cstddef>

#include <zenora/geom_types.h>
#include <zenora/gpu_buffers.h>
#include <zenora/gpu_device.h>
#include <zenora/gpu_launch.h>
#include <zenora/gpu_runtime.h>
#include <zenora/host_device.h>

// The sun series of the sunshine back-ends, as buffers: the per-step
// direction toward the sun and minutes, then the step count. A back-end's
// table lists them with ZENORA_GPU_SUN_SERIES_BUFFERS(BUFFER); its set-up
// uploads them, in that order, with ZENORA_GPU_SET_SUN_SERIES_BUFFERS.
#define ZENORA_GPU_SUN_SERIES_BUFFERS(BUFFER) \
  BUFFER(double, sunDirection_X)              \
  BUFFER(double, sunDirection_Y)              \
  BUFFER(double, sunDirection_Z)              \
  BUFFER(int, addMinute)                      \
  BUFFER(int, d_InputRayCount)

#define ZENORA_GPU_SET_SUN_SERIES_BUFFERS(state, towardSunX, towardSunY, towardSunZ, \
                                          stepMinutes, rayCount)                   \
  sunDirection_X = (state).Upload(towardSunX, rayCount);                           \
  sunDirection_Y = (state).Upload(towardSunY, rayCount);                           \
  sunDirection_Z = (state).Upload(towardSunZ, rayCount);                           \
  addMinute = (state).Upload(stepMinutes, rayCount);                               \
  d_InputRayCount = (state).Upload(&(rayCount), 1);

namespace zenora::gpu {

// One step of the ray tile: three direction doubles and the step minutes.
constexpr int kRayTileBytesPerStep = static_cast<int>(3 * sizeof(double) + sizeof(int));
// A tile fills the shared memory every selected device has (kSharedBytesPerBlock).
// A year of hourly steps (8760) does not fit at once, so the series is
// staged tile by tile instead of all at once.
constexpr int kRayTileCapacity = kSharedBytesPerBlock / kRayTileBytesPerStep;  // 1755 steps

// Steps per tile: the whole series when it fits, otherwise a full tile; 0
// with no steps, so an empty series asks for no shared memory.
ZENORA_HD inline int RayTileSteps(int rayCount) {
  return rayCount <= 0 ? 0 : (rayCount < kRayTileCapacity ? rayCount : kRayTileCapacity);
}

// Dynamic shared memory of one launch over a series of rayCount steps.
inline std::size_t RayTileBytes(int rayCount) {
  return static_cast<std::size_t>(RayTileSteps(rayCount)) * kRayTileBytesPerStep;
}

// The host side of one sunshine compute call over [start, end): uploads the
// window, reads the series' step count from rayCountBuffer, then calls
// launch(blocks, windowBuffer, tileBytes) unless either failed. The launch
// sizes the ray tile by the count read while the kernel reads the device's:
// unread, the kernel would overrun its shared memory. Without a launch the
// results left by the set-up or earlier calls stay, as after a skipped
// launch. Returns the count read, 0 when unread.
template <typename LaunchKernel>
int LaunchWithRayTile(int start, int end, unsigned threadsPerBlock, const int* rayCountBuffer,
                      LaunchKernel&& launch) {
  const WindowBuffer window(start, end);
  int* const windowBuffer = window.get();
  int rayCount = 0;
  const bool rayCountRead = ReadFromDevice(rayCountBuffer, &rayCount);
  const unsigned blocks = WindowBlocks(start, end, threadsPerBlock);
  if (windowBuffer != nullptr && rayCountRead) {
    launch(blocks, windowBuffer, RayTileBytes(rayCount));
  }
  return rayCount;
}

// Walks the series of rayCount steps in order, staging it tile by tile in
// rayTile (the block's dynamic shared memory, RayTileBytes(rayCount) bytes:
// the tile's X doubles, then Y, then Z, then the int minutes). For a thread
// with active set, calls visitStep(step, towardSun, stepMinutes) once per
// step, step being the index in the whole series.
//
// Every thread of the block must call it with the same rayCount, inactive
// ones included: they stage their share of each tile and meet every barrier.
// With no steps there is still one pass, staging and reading nothing, so the
// block meets its barrier all the same.
template <typename StepVisitor>
__device__ inline void ForEachRayStep(double* rayTile, int rayCount, const double* towardSunX,
                                      const double* towardSunY, const double* towardSunZ,
                                      const int* stepMinutes, bool active,
                                      StepVisitor&& visitStep) {
  // 0 with no steps: the tile then has no entries and is never touched.
  const int tileCapacity = RayTileSteps(rayCount);
  double* tileX = rayTile;
  double* tileY = rayTile + tileCapacity;
  double* tileZ = rayTile + 2 * tileCapacity;
  int* tileMinutes = reinterpret_cast<int*>(rayTile + 3 * tileCapacity);

  const int tileCount = rayCount > 0 ? (rayCount - 1) / tileCapacity + 1 : 1;
  for (int tile = 0; tile < tileCount; ++tile) {
    const int tileStart = tile * tileCapacity;
    const int tileSteps =
        (rayCount - tileStart < tileCapacity) ? rayCount - tileStart : tileCapacity;
    if (tile > 0) {
      __syncthreads();  // nobody still reads the previous tile
    }
    for (int step = static_cast<int>(threadIdx.x); step < tileSteps;
         step += static_cast<int>(blockDim.x)) {
      tileX[step] = towardSunX[tileStart + step];
      tileY[step] = towardSunY[tileStart + step];
      tileZ[step] = towardSunZ[tileStart + step];
      tileMinutes[step] = stepMinutes[tileStart + step];
    }
    __syncthreads();
    if (!active) {
      continue;
    }
    for (int step = 0; step < tileSteps; ++step) {
      visitStep(tileStart + step, zenora::geom::Vec3{tileX[step], tileY[step], tileZ[step]},
                tileMinutes[step]);
    }
  }
}

}  // namespace zenora::gpu

#endif
