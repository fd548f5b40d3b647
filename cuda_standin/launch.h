#ifndef ZENORA_CUDA_STANDIN_LAUNCH_H
#define ZENORA_CUDA_STANDIN_LAUNCH_H

#ifndef ZENORA_STANDIN_INTERNAL
#error "launch.h is private to the CUDA stand-in; include <cuda_runtime.h>"
#endif

// Private to the stand-in: what the rest of the runtime needs of the worker
// pool that runs launches.

namespace zenora::standin::detail {

// Returns once the launch in flight (if any) has finished. Does nothing when
// no launch was ever made, so memory calls before the first launch need not
// start the workers, and calls from static destructors after the pool is
// gone find nothing to wait for.
void WaitForKernels();

}  // namespace zenora::standin::detail

#endif
