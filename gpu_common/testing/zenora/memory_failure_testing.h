#ifndef ZENORA_MEMORY_FAILURE_TESTING_H
#define ZENORA_MEMORY_FAILURE_TESTING_H

// Failed allocations and copies for the back-ends' tests on the CPU stand-in:
// one table of failures, each armed in either the set-up or a compute call.

#include <zenora/cuda_standin_testing.h>

#include <optional>
#include <utility>

namespace zenora::testing {

enum class FailureStage { kSetUp, kCompute };

// Runs call with failure armed when stage is armedStage; the failure is
// disarmed when call returns.
template <typename Call>
void RunWithFailureAt(FailureStage stage, FailureStage armedStage,
                      const zenora::standin::MemoryFailure& failure, Call&& call) {
  std::optional<zenora::standin::ScopedMemoryFailure> armed;
  if (stage == armedStage) {
    armed.emplace(failure);
  }
  std::forward<Call>(call)();
}

}  // namespace zenora::testing

#endif
