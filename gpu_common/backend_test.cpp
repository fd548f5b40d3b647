// The back-ends' shared host frame: the silent export wrapper, the set-up
// state and its padded managed uploads, and the table-driven release.
#include <zenora/cuda_standin_testing.h>
#include <zenora/gpu_backend.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace {

using zenora::gpu::Padding;
using zenora::gpu::SetUpState;
using zenora::standin::MemoryCall;
using zenora::standin::MemoryFailure;
using zenora::standin::ScopedMemoryFailure;

TEST(ExportOnDevice, RunsTheBodyAndSwallowsItsException) {
  int runs = 0;
  zenora::gpu::ExportOnDevice(0, [&] { ++runs; });
  EXPECT_EQ(runs, 1);
  static_assert(noexcept(zenora::gpu::ExportOnDevice(0, [] {})));
  EXPECT_NO_THROW(zenora::gpu::ExportOnDevice(0, [&] {
    ++runs;
    throw std::runtime_error("stops at the C boundary");
  }));
  EXPECT_EQ(runs, 2);
}

TEST(SetUpState, ReadyOnlyAfterASetUpWithoutFailure) {
  SetUpState state;
  EXPECT_FALSE(state.ready());

  const int values[3] = {4, 5, 6};
  state.Begin();
  int* device = state.Upload(values, 3);
  int* managed = state.AllocateManagedFilled(2, 7);
  state.Finish();
  EXPECT_TRUE(state.ready());
  ASSERT_NE(managed, nullptr);
  EXPECT_EQ(managed[1], 7);

  // One failed allocation in the next set-up, whatever succeeds after it.
  state.Begin();
  int* failed = nullptr;
  {
    const ScopedMemoryFailure armed(MemoryFailure{MemoryCall::kMallocManaged, 0, 1});
    failed = state.AllocateManaged<int>(4);
  }
  int* later = state.AllocateManaged<int>(4);
  state.Finish();
  EXPECT_EQ(failed, nullptr);
  EXPECT_NE(later, nullptr);
  EXPECT_FALSE(state.ready());

  // A failed copy counts too; a clean set-up afterwards is ready again.
  state.Begin();
  int* copied = nullptr;
  {
    const ScopedMemoryFailure armed(MemoryFailure{MemoryCall::kMemcpy, 0, 1});
    copied = state.Upload(values, 3);
  }
  state.Finish();
  EXPECT_FALSE(state.ready());
  state.Begin();
  state.Finish();
  EXPECT_TRUE(state.ready());
  state.Released();
  EXPECT_FALSE(state.ready());

  for (int* buffer : {device, managed, later, copied}) {
    cudaFree(buffer);
  }
}

TEST(SetUpState, UploadManagedPadsAsAsked) {
  struct Case {
    const char* name;
    std::vector<int> host;
    int entries;
    Padding padding;
    std::vector<int> expected;
  };
  const Case cases[] = {
      {"ZerosAfterTheCallersEntries", {3, 1}, 5, Padding::kZeros, {3, 1, 0, 0, 0}},
      {"RepeatTheLastEntry", {3, 1}, 5, Padding::kRepeatLast, {3, 1, 1, 1, 1}},
      {"NothingToRepeat", {}, 3, Padding::kRepeatLast, {0, 0, 0}},
      {"NoPadding", {8, 9}, 2, Padding::kZeros, {8, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUpState state;
    state.Begin();
    int* buffer = state.UploadManaged(c.host.data(), static_cast<int>(c.host.size()), c.entries,
                                      c.padding);
    state.Finish();
    ASSERT_TRUE(state.ready());
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(std::vector<int>(buffer, buffer + c.entries), c.expected);
    cudaFree(buffer);
  }
  SetUpState state;
  EXPECT_EQ(state.UploadManaged<int>(nullptr, 0, 0, Padding::kZeros), nullptr);
}

#define TEST_BUFFERS(BUFFER) \
  BUFFER(int, testCount)     \
  BUFFER(double, testValues)

namespace frame {
ZENORA_GPU_HOST_POINTERS(TEST_BUFFERS)
}  // namespace frame

TEST(BufferTable, ReleaseFreesAndNullsEveryEntry) {
  using namespace frame;
  SetUpState state;
  state.Begin();
  testCount = state.AllocateManagedFilled(1, 3);
  testValues = state.AllocateManagedFilled(4, 0.5);
  state.Finish();
  ASSERT_TRUE(state.ready());
  ASSERT_NE(testCount, nullptr);
  ASSERT_NE(testValues, nullptr);
  ZENORA_GPU_RELEASE_BUFFERS(TEST_BUFFERS)
  EXPECT_EQ(testCount, nullptr);
  EXPECT_EQ(testValues, nullptr);
  // A second release finds nothing to free.
  ZENORA_GPU_RELEASE_BUFFERS(TEST_BUFFERS)
}

}  // namespace
