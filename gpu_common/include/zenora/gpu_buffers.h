#ifndef ZENORA_GPU_BUFFERS_H
#define ZENORA_GPU_BUFFERS_H

// Host-side buffer helpers shared by the GPU back-ends' set-up, compute and
// free calls. They allocate, copy and free one buffer at a time, so every
// runtime call stays in the order the back-end makes it.

#include <cstddef>
#include <cstdint>

#include <zenora/gpu_runtime.h>

namespace zenora::gpu {

// Entry count as a byte size; counts of 0 or less give no buffer.
template <typename T>
std::size_t ByteSize(std::int64_t count) {
  return count > 0 ? static_cast<std::size_t>(count) * sizeof(T) : 0;
}

// A device-only copy of count host entries; null when count <= 0 or when the
// allocation fails. A failed allocation or copy sets *failed (when given), so
// a set-up can tell that its buffers are not all there.
template <typename T>
T* UploadToDevice(const T* host, std::int64_t count, bool* failed = nullptr) {
  const std::size_t bytes = ByteSize<T>(count);
  if (bytes == 0) {
    return nullptr;
  }
  void* device = nullptr;
  if (cudaMalloc(&device, bytes) != cudaSuccess || device == nullptr) {
    if (failed != nullptr) {
      *failed = true;
    }
    return nullptr;
  }
  if (cudaMemcpy(device, host, bytes, cudaMemcpyHostToDevice) != cudaSuccess && failed != nullptr) {
    *failed = true;
  }
  return static_cast<T*>(device);
}

// A managed buffer of count entries, not initialised; null when count <= 0
// or when the allocation fails (which sets *failed, when given).
template <typename T>
T* AllocateManaged(std::int64_t count, bool* failed = nullptr) {
  const std::size_t bytes = ByteSize<T>(count);
  if (bytes == 0) {
    return nullptr;
  }
  void* managed = nullptr;
  if (cudaMallocManaged(&managed, bytes, cudaMemAttachGlobal) != cudaSuccess ||
      managed == nullptr) {
    if (failed != nullptr) {
      *failed = true;
    }
    return nullptr;
  }
  return static_cast<T*>(managed);
}

// A managed buffer of count entries, each set to initial; null as for
// AllocateManaged.
template <typename T>
T* AllocateManagedFilled(std::int64_t count, T initial, bool* failed = nullptr) {
  T* entries = AllocateManaged<T>(count, failed);
  if (entries != nullptr) {
    for (std::int64_t index = 0; index < count; ++index) {
      entries[index] = initial;
    }
  }
  return entries;
}

// Frees the buffer and nulls its pointer, so a second free or a compute call
// after it finds no buffer. A null pointer is fine.
template <typename T>
void Release(T*& buffer) {
  cudaFree(buffer);
  buffer = nullptr;
}

// Copies one value from device (or managed) memory; false when the copy fails.
template <typename T>
bool ReadFromDevice(const T* device, T* host) {
  return cudaMemcpy(host, device, sizeof(T), cudaMemcpyDeviceToHost) == cudaSuccess;
}

// Entries of a window buffer: start, then end.
constexpr int kWindowStart = 0;
constexpr int kWindowEnd = 1;

// The [start, end) bounds of one compute call in a device buffer of two ints
// (kWindowStart, kWindowEnd), uploaded on construction and freed on
// destruction: the kernels read their window from device memory. get() is
// null when the upload could not allocate or copy: a kernel must then not be
// launched.
class WindowBuffer {
 public:
  WindowBuffer(int start, int end) {
    int bounds[2] = {};
    bounds[kWindowStart] = start;
    bounds[kWindowEnd] = end;
    buffer_ = UploadToDevice(bounds, 2, &failed_);
  }
  ~WindowBuffer() { cudaFree(buffer_); }
  WindowBuffer(const WindowBuffer&) = delete;
  WindowBuffer& operator=(const WindowBuffer&) = delete;

  int* get() const { return failed_ ? nullptr : buffer_; }

 private:
  bool failed_ = false;
  int* buffer_ = nullptr;
};

}  // namespace zenora::gpu

#endif
