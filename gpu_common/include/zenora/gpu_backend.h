#ifndef ZENORA_GPU_BACKEND_H
#define ZENORA_GPU_BACKEND_H

// The host frame every GPU back-end shares: its C exports run through
// ExportOnDevice, its set-up allocates through one SetUpState, and its
// buffers are listed once, in a table from which the device variables, the
// host pointers and the release order are generated.
//
// A buffer table is an X-macro of (host pointer type, name) entries, in the
// order of the device variables:
//
//   #define ZENORA_EXAMPLE_BUFFERS(BUFFER) BUFFER(int, d_Count) BUFFER(double, d_Values)
//   ZENORA_GPU_DEVICE_VARIABLES(ZENORA_EXAMPLE_BUFFERS)   // global scope
//   namespace {
//   ZENORA_GPU_HOST_POINTERS(ZENORA_EXAMPLE_BUFFERS)      // int* d_Count = nullptr; ...
//   }
//   ZENORA_GPU_FREE_EXPORT(Example_FreeParametrization, state, ZENORA_EXAMPLE_BUFFERS)
//
// The host pointers live in the back-end's anonymous namespace and are named
// as the device variables; only code inside that namespace names them
// unqualified, so the device-side globals of the same names are never
// ambiguous.

#include <cstdint>

#include <zenora/gpu_buffers.h>
#include <zenora/gpu_runtime.h>

#define ZENORA_GPU_DEVICE_VARIABLE_ENTRY(type, name) ZENORA_DEVICE_VARIABLE(name);
#define ZENORA_GPU_HOST_POINTER_ENTRY(type, name) type* name = nullptr;
#define ZENORA_GPU_RELEASE_ENTRY(type, name) ::zenora::gpu::Release(name);

// One named device variable per entry, registered by the toolkit at load so
// tools can find the buffers by name; the kernels take every buffer as a
// parameter instead of reading these.
#define ZENORA_GPU_DEVICE_VARIABLES(TABLE) TABLE(ZENORA_GPU_DEVICE_VARIABLE_ENTRY)
// One null host pointer per entry.
#define ZENORA_GPU_HOST_POINTERS(TABLE) TABLE(ZENORA_GPU_HOST_POINTER_ENTRY)
// Frees every entry's buffer in table order and nulls its pointer.
#define ZENORA_GPU_RELEASE_BUFFERS(TABLE) TABLE(ZENORA_GPU_RELEASE_ENTRY)

// The nine vertex buffers of the obstacle triangles (V1's x, y, z, then V2's
// and V3's) that every back-end but grid accumulation keeps; a back-end's
// table lists them with ZENORA_GPU_TRIANGLE_VERTEX_BUFFERS(BUFFER).
#define ZENORA_GPU_TRIANGLE_VERTEX_BUFFERS(BUFFER) \
  BUFFER(double, triangleVertexArray_01_X)         \
  BUFFER(double, triangleVertexArray_01_Y)         \
  BUFFER(double, triangleVertexArray_01_Z)         \
  BUFFER(double, triangleVertexArray_02_X)         \
  BUFFER(double, triangleVertexArray_02_Y)         \
  BUFFER(double, triangleVertexArray_02_Z)         \
  BUFFER(double, triangleVertexArray_03_X)         \
  BUFFER(double, triangleVertexArray_03_Y)         \
  BUFFER(double, triangleVertexArray_03_Z)

// Sets the nine vertex buffers, in table order, to upload(<coordinate array
// of the TriangleSoupView soup>): upload(soup.x1), upload(soup.y1), ...
#define ZENORA_GPU_SET_TRIANGLE_VERTEX_BUFFERS(soup, upload) \
  triangleVertexArray_01_X = upload((soup).x1);              \
  triangleVertexArray_01_Y = upload((soup).y1);              \
  triangleVertexArray_01_Z = upload((soup).z1);              \
  triangleVertexArray_02_X = upload((soup).x2);              \
  triangleVertexArray_02_Y = upload((soup).y2);              \
  triangleVertexArray_02_Z = upload((soup).z2);              \
  triangleVertexArray_03_X = upload((soup).x3);              \
  triangleVertexArray_03_Y = upload((soup).y3);              \
  triangleVertexArray_03_Z = upload((soup).z3);

// Defines the back-end's free export `name`(int device): state.Released(),
// then every buffer of TABLE freed in table order, silently. The release
// runs in the anonymous namespace, where the host pointers hide the device
// variables of the same names.
#define ZENORA_GPU_FREE_EXPORT(name, state, TABLE)                          \
  namespace {                                                               \
  void Release_##name() {                                                   \
    (state).Released();                                                     \
    ZENORA_GPU_RELEASE_BUFFERS(TABLE)                                       \
  }                                                                         \
  }                                                                         \
  extern "C" ZENORA_API void name(int device) {                             \
    ::zenora::gpu::ExportOnDevice(device, [&] { Release_##name(); });       \
  }

namespace zenora::gpu {

// Runs one C export's body with `device` made current. An exception stops
// here and the host is told of no failure, as with the runtime's own result
// codes: the exports are silent by contract.
template <typename Body>
void ExportOnDevice(int device, Body&& body) noexcept {
  try {
    cudaSetDevice(device);
    body();
  } catch (...) {
  }
}

// How UploadManaged fills the entries past the caller's: with zeros, or by
// repeating the last caller entry (zeros when there is none).
enum class Padding { kZeros, kRepeatLast };

// A back-end's set-up state. Begin, then every upload and allocation through
// this object, then Finish: ready() is false once any of them failed (no
// device, out of memory), so compute calls launch nothing and write nothing
// instead of handing a kernel null buffers. Released() before the buffers
// are freed makes it false again.
class SetUpState {
 public:
  void Begin() { failed_ = false; }
  void Finish() { ready_ = !failed_; }
  void Released() { ready_ = false; }
  bool ready() const { return ready_; }

  // A device-only copy of count host entries (UploadToDevice).
  template <typename T>
  T* Upload(const T* host, std::int64_t count) {
    return UploadToDevice(host, count, &failed_);
  }

  // A managed buffer of count entries, not initialised.
  template <typename T>
  T* AllocateManaged(std::int64_t count) {
    return gpu::AllocateManaged<T>(count, &failed_);
  }

  // A managed buffer of count entries, each set to initial.
  template <typename T>
  T* AllocateManagedFilled(std::int64_t count, T initial) {
    return gpu::AllocateManagedFilled(count, initial, &failed_);
  }

  // A managed buffer of `entries` entries: the first count from host (never
  // read when count <= 0), the rest padded as `padding` says.
  template <typename T>
  T* UploadManaged(const T* host, std::int64_t count, std::int64_t entries, Padding padding) {
    T* buffer = AllocateManaged<T>(entries);
    if (buffer == nullptr) {
      return nullptr;
    }
    for (std::int64_t entry = 0; entry < entries; ++entry) {
      if (entry < count) {
        buffer[entry] = host[entry];
      } else if (padding == Padding::kRepeatLast && count > 0) {
        buffer[entry] = host[count - 1];
      } else {
        buffer[entry] = T{};
      }
    }
    return buffer;
  }

 private:
  bool ready_ = false;
  bool failed_ = false;
};

}  // namespace zenora::gpu

#endif
