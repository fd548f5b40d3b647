// Stand-in "device" memory and the simulated failures of the memory calls.

#include "memory.h"

#include <cstdint>
#include <iterator>
#include <map>
#include <mutex>
#include <new>

namespace zenora::standin {
namespace detail {
namespace {

constexpr std::size_t kAllocationAlignment = 256;

// One armed failure per kind of call.
struct MemoryFailures {
  std::mutex mutex;
  MemoryFailure byCall[3] = {MemoryFailure{MemoryCall::kMalloc, 0, 0},
                             MemoryFailure{MemoryCall::kMallocManaged, 0, 0},
                             MemoryFailure{MemoryCall::kMemcpy, 0, 0}};
};

MemoryFailures& Failures() {
  static MemoryFailures* failures = new MemoryFailures;
  return *failures;
}

struct Allocation {
  std::size_t bytes;
  bool managed;
};

struct AllocationTable {
  std::mutex mutex;
  std::map<std::uintptr_t, Allocation> byStart;
};

AllocationTable& Allocations() {
  static AllocationTable* table = new AllocationTable;
  return *table;
}

}  // namespace

cudaError_t SimulatedFailure(MemoryCall call) {
  MemoryFailures& failures = Failures();
  std::lock_guard lock(failures.mutex);
  MemoryFailure& armed = failures.byCall[static_cast<int>(call)];
  if (armed.failingCalls == 0) {
    return cudaSuccess;
  }
  if (armed.callsBeforeFailure > 0) {
    --armed.callsBeforeFailure;
    return cudaSuccess;
  }
  if (armed.failingCalls > 0) {
    --armed.failingCalls;
  }
  return armed.error;
}

bool InsideAllocation(const void* address, std::size_t bytes) {
  const auto start = reinterpret_cast<std::uintptr_t>(address);
  AllocationTable& table = Allocations();
  std::lock_guard lock(table.mutex);
  auto after = table.byStart.upper_bound(start);
  if (after == table.byStart.begin()) {
    return false;
  }
  const auto& [allocationStart, allocation] = *std::prev(after);
  return start - allocationStart <= allocation.bytes && bytes <= allocation.bytes - (start - allocationStart);
}

cudaError_t Allocate(void** pointer, std::size_t bytes, bool managed) {
  void* memory = ::operator new(bytes, std::align_val_t{kAllocationAlignment}, std::nothrow);
  if (memory == nullptr) {
    return cudaErrorMemoryAllocation;
  }
  AllocationTable& table = Allocations();
  try {
    std::lock_guard lock(table.mutex);
    table.byStart.emplace(reinterpret_cast<std::uintptr_t>(memory), Allocation{bytes, managed});
  } catch (...) {
    ::operator delete(memory, std::align_val_t{kAllocationAlignment});
    return cudaErrorMemoryAllocation;
  }
  *pointer = memory;
  return cudaSuccess;
}

cudaError_t Release(void* pointer) {
  AllocationTable& table = Allocations();
  {
    std::lock_guard lock(table.mutex);
    auto found = table.byStart.find(reinterpret_cast<std::uintptr_t>(pointer));
    if (found == table.byStart.end()) {
      return cudaErrorInvalidValue;
    }
    table.byStart.erase(found);
  }
  ::operator delete(pointer, std::align_val_t{kAllocationAlignment});
  return cudaSuccess;
}

void ReleaseAll() {
  AllocationTable& table = Allocations();
  std::map<std::uintptr_t, Allocation> released;
  {
    std::lock_guard lock(table.mutex);
    released.swap(table.byStart);
  }
  for (const auto& entry : released) {
    ::operator delete(reinterpret_cast<void*>(entry.first), std::align_val_t{kAllocationAlignment});
  }
}

}  // namespace detail

void SetMemoryFailure(const MemoryFailure& failure) {
  detail::MemoryFailures& failures = detail::Failures();
  std::lock_guard lock(failures.mutex);
  failures.byCall[static_cast<int>(failure.call)] = failure;
}

void ClearMemoryFailures() {
  for (MemoryCall call : {MemoryCall::kMalloc, MemoryCall::kMallocManaged, MemoryCall::kMemcpy}) {
    SetMemoryFailure(MemoryFailure{call, 0, 0});
  }
}

}  // namespace zenora::standin
