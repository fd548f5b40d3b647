#include <zenora/cuda_standin_testing.h>
#include <zenora/gpu_device.h>

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace {

using zenora::standin::DefaultDeviceProperties;
using zenora::standin::ScopedDevices;
using zenora::standin::SimulatedDevice;

// A device that passes every acceptance test with the given capability and clock.
SimulatedDevice Device(int major, int minor, int clockRate) {
  SimulatedDevice device{DefaultDeviceProperties()};
  device.properties.major = major;
  device.properties.minor = minor;
  device.properties.clockRate = clockRate;
  return device;
}

template <typename Change>
SimulatedDevice With(SimulatedDevice device, Change change) {
  change(device);
  return device;
}

std::string Notice(int major, int minor) {
  return "MapSMtoCores for SM " + std::to_string(major) + "." + std::to_string(minor) +
         " is undefined.  Default to use 192 Cores/SM\n";
}

struct SelectionCase {
  const char* name;
  std::vector<SimulatedDevice> devices;
  int expected;
  std::string expectedOutput;
  cudaError_t countError = cudaSuccess;
};

void PrintTo(const SelectionCase& test, std::ostream* out) { *out << test.name; }

// 7.5, so a notice would show if its properties were used.
const SimulatedDevice kUnreadable = With(Device(7, 5, 1000000), [](SimulatedDevice& d) {
  d.propertiesError = cudaErrorInitializationError;
});

const SelectionCase kSelectionCases[] = {
    {"no device", {}, -1, ""},
    {"no driver: count read fails and is left alone", {}, -1, "", cudaErrorInsufficientDriver},
    {"the stand-in's default host device", {SimulatedDevice{DefaultDeviceProperties()}}, 0, ""},
    {"one 7.5 device: notice, then accepted", {Device(7, 5, 1500000)}, 0, Notice(7, 5)},
    {"two identical devices: the lower ordinal", {Device(3, 5, 1000000), Device(3, 5, 1000000)}, 0, ""},
    {"the faster of two by clock", {Device(3, 5, 1000000), Device(3, 5, 1000001)}, 1, ""},
    {"the faster of three, in the middle",
     {Device(3, 0, 1000000), Device(3, 5, 2000000), Device(3, 0, 1500000)},
     1,
     ""},
    {"more cores beat a faster clock", {Device(2, 1, 4000000), Device(3, 0, 1000001)}, 1, ""},
    {"the only device cannot be read", {kUnreadable}, -1, ""},
    {"an unreadable device is never chosen", {kUnreadable, Device(1, 0, 10)}, 1, ""},
    {"major below 1 scores 0", {Device(0, 9, 1000000)}, -1, ""},
    {"clock rate 0 scores 0", {Device(3, 5, 0)}, -1, ""},
    {"a score past 32 bits wraps negative", {Device(3, 5, 20000000)}, -1, ""},
    {"notice per unknown device, in ordinal order",
     {Device(8, 6, 1000000), Device(3, 5, 1000000), Device(7, 0, 1000000)},
     0,
     Notice(8, 6) + Notice(7, 0)},
    {"unknown capability counts 192 cores: tie with 3.5 keeps ordinal 0",
     {Device(9, 0, 1000000), Device(3, 5, 1000000)},
     0,
     Notice(9, 0)},
    {"no notice for an unreadable device", {kUnreadable, Device(3, 5, 1000000)}, 1, ""},
    {"chosen device lacks unified addressing",
     {With(Device(3, 5, 1000000), [](SimulatedDevice& d) { d.properties.unifiedAddressing = 0; })},
     -1,
     ""},
    {"chosen device has 511 threads per block",
     {With(Device(3, 5, 1000000), [](SimulatedDevice& d) { d.properties.maxThreadsPerBlock = 511; })},
     -1,
     ""},
    {"exactly 512 threads and 49152 bytes are accepted",
     {With(Device(3, 5, 1000000),
           [](SimulatedDevice& d) {
             d.properties.maxThreadsPerBlock = 512;
             d.properties.sharedMemPerBlock = 49152;
           })},
     0,
     ""},
    {"no fall-back: the best device is one byte short of shared memory",
     {Device(3, 5, 1000000),
      With(Device(3, 5, 2000000), [](SimulatedDevice& d) { d.properties.sharedMemPerBlock = 49151; })},
     -1,
     ""},
    {"the second read of the chosen device fails",
     {Device(3, 5, 1000000), With(Device(3, 5, 2000000), [](SimulatedDevice& d) { d.readsBeforeFailure = 1; })},
     -1,
     ""},
    {"a weak device's flaws do not matter",
     {With(Device(3, 0, 1000), [](SimulatedDevice& d) { d.properties.unifiedAddressing = 0; }),
      Device(3, 5, 1000000)},
     1,
     ""},
};

class DeviceSelection : public testing::TestWithParam<SelectionCase> {};

TEST_P(DeviceSelection, ChoosesAsTheTableSays) {
  const SelectionCase& test = GetParam();
  ScopedDevices devices(test.devices.data(), static_cast<int>(test.devices.size()), test.countError);
  testing::internal::CaptureStdout();
  const int chosen = zenora::gpu::DeviceValid();
  const std::string output = testing::internal::GetCapturedStdout();
  EXPECT_EQ(chosen, test.expected);
  EXPECT_EQ(output, test.expectedOutput);
}

std::string CaseName(const testing::TestParamInfo<SelectionCase>& info) {
  std::string name;
  for (const char* c = info.param.name; *c != '\0'; ++c) {
    if (std::isalnum(static_cast<unsigned char>(*c))) {
      name += *c;
    } else if (!name.empty() && name.back() != '_') {
      name += '_';
    }
  }
  while (!name.empty() && name.back() == '_') {
    name.pop_back();
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Cases, DeviceSelection, testing::ValuesIn(kSelectionCases), CaseName);

TEST(DeviceSelection, NoticeRepeatsAtEveryCallAndTheCurrentDeviceIsUnchanged) {
  const SimulatedDevice devices[] = {Device(3, 5, 1000000), Device(7, 5, 2000000)};
  ScopedDevices replaced(devices, 2);
  ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
  for (int call = 0; call < 2; ++call) {
    SCOPED_TRACE(call);
    testing::internal::CaptureStdout();
    EXPECT_EQ(zenora::gpu::DeviceValid(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), Notice(7, 5));
  }
  int current = -1;
  ASSERT_EQ(cudaGetDevice(&current), cudaSuccess);
  EXPECT_EQ(current, 0);
}

// Each table entry against a 3.5 device (192 cores): equal products tie (the
// lower ordinal stays), one kHz more on the 3.5 device wins. Pins every
// core count exactly.
TEST(CoresTable, EveryEntryScoresItsCoreCount) {
  struct Entry {
    int major, minor, cores;
  };
  const Entry entries[] = {{1, 0, 8},  {1, 1, 8},  {1, 2, 8},   {1, 3, 8},
                           {2, 0, 32}, {2, 1, 48}, {3, 0, 192}, {3, 5, 192}};
  for (const Entry& entry : entries) {
    SCOPED_TRACE(testing::Message() << entry.major << "." << entry.minor);
    EXPECT_EQ(zenora::gpu::CoresPerMultiprocessor(entry.major, entry.minor), entry.cores);
    const int clockRate = 192 * 1000;
    const int equalClock = entry.cores * 1000;
    for (int extra : {0, 1}) {
      const SimulatedDevice devices[] = {Device(entry.major, entry.minor, clockRate), Device(3, 5, equalClock + extra)};
      ScopedDevices replaced(devices, 2);
      testing::internal::CaptureStdout();
      EXPECT_EQ(zenora::gpu::DeviceValid(), extra) << "extra kHz " << extra;
      EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    }
  }
  // Keys that are not in the table, including near misses of its keys.
  for (auto [major, minor] : {std::pair{1, 4}, {2, 2}, {3, 2}, {3, 7}, {5, 0}, {7, 5}, {0, 0}, {-1, 0}}) {
    SCOPED_TRACE(testing::Message() << major << "." << minor);
    EXPECT_EQ(zenora::gpu::CoresPerMultiprocessor(major, minor), 0);
  }
}

}  // namespace
