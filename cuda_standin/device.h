#ifndef ZENORA_CUDA_STANDIN_DEVICE_H
#define ZENORA_CUDA_STANDIN_DEVICE_H

#ifndef ZENORA_STANDIN_INTERNAL
#error "device.h is private to the CUDA stand-in; include <cuda_runtime.h>"
#endif

// Private to the stand-in: the simulated device list and each host thread's
// current device. None of these record the last error; the C API does.

#include <cuda_runtime.h>
#include <zenora/cuda_standin_testing.h>

namespace zenora::standin::detail {

// The calling thread's current device, after checking that a driver and a
// device exist. Fills *device with a copy of its entry.
cudaError_t CurrentDeviceEntry(SimulatedDevice* device);

// cudaSuccess when the calling thread's current device can be used.
cudaError_t DeviceAvailable();

// The device count; *count is untouched when the driver is missing.
cudaError_t DeviceCount(int* count);

// The properties of `device`, counting the read against its limit.
cudaError_t ReadDeviceProperties(int device, cudaDeviceProp* properties);

// Makes `device` the calling thread's current device.
cudaError_t SelectDevice(int device);

// The calling thread's current device ordinal.
cudaError_t SelectedDevice(int* device);

}  // namespace zenora::standin::detail

#endif
