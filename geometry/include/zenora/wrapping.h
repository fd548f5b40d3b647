#ifndef ZENORA_WRAPPING_H
#define ZENORA_WRAPPING_H

// Two's-complement 32-bit arithmetic that wraps around, as the device's and
// the host's integer totals do, without the undefined behaviour of signed
// overflow: the operands are taken as unsigned, the result read back signed.

#include <cstdint>

#include <zenora/host_device.h>

namespace zenora {

ZENORA_HD inline std::int32_t WrappingAdd(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

ZENORA_HD inline std::int32_t WrappingSubtract(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

ZENORA_HD inline std::int32_t WrappingMultiply(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}

}  // namespace zenora

#endif
