#ifndef ZENORA_MEMORY_FAILURE_TESTING_H
#define ZENORA_MEMORY_FAILURE_TESTING_H

// Failed allocations and copies for the back-ends' tests on the CPU stand-in:
// one table of failures, each armed in either the set-up or a compute call.

#include <zenora/cuda_standin_testing.h>

#include <cstdint>
#include <optional>
#include <ostream>

namespace zenora::testing {

enum class FailureStage { kSetUp, kCompute };

// A row of a back-end's failure table: the failure, the call it is armed in,
// and what the back-end then leaves in the caller's outputs.
template <typename Outcome>
struct MemoryFailureCase {
  const char* name;
  FailureStage stage;
  zenora::standin::MemoryFailure failure;
  Outcome outcome;
};

template <typename Outcome>
void PrintTo(const MemoryFailureCase<Outcome>& testCase, std::ostream* out) {
  *out << testCase.name;
}

// Runs setUp, then compute, with the failure armed during the call of its
// stage only; returns the number of launches that compute made.
template <typename SetUp, typename Compute>
std::uint64_t LaunchesWithFailure(FailureStage stage, const zenora::standin::MemoryFailure& failure,
                                  SetUp&& setUp, Compute&& compute) {
  {
    std::optional<zenora::standin::ScopedMemoryFailure> armed;
    if (stage == FailureStage::kSetUp) {
      armed.emplace(failure);
    }
    setUp();
  }
  const std::uint64_t launchesBefore = zenora::standin::LaunchCount();
  {
    std::optional<zenora::standin::ScopedMemoryFailure> armed;
    if (stage == FailureStage::kCompute) {
      armed.emplace(failure);
    }
    compute();
  }
  return zenora::standin::LaunchCount() - launchesBefore;
}

}  // namespace zenora::testing

#endif
