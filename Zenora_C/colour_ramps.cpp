#include <zenora/Zenora_C.h>

#include <cmath>

namespace {

struct Rgb {
  int32_t red;
  int32_t green;
  int32_t blue;
};

constexpr int kStopCount = 5;
using Ramp = Rgb[kStopCount];

// Stops at the fractions 0, 0.25, 0.5, 0.75 and 1.
constexpr Ramp kSlateToWhite = {
    {28, 33, 63}, {96, 112, 134}, {178, 204, 219}, {231, 255, 255}, {247, 255, 255}};
constexpr Ramp kBlueToYellow = {
    {0, 0, 191}, {191, 63, 255}, {192, 0, 0}, {234, 126, 0}, {255, 244, 84}};
constexpr Ramp kRedToSteelBlue = {
    {234, 38, 0}, {242, 17, 32}, {255, 244, 84}, {195, 214, 205}, {75, 107, 169}};

const Ramp& SelectRamp(int32_t ramp) {
  if (ramp == 0) return kSlateToWhite;
  if (ramp == 1) return kBlueToYellow;
  return kRedToSteelBlue;
}

int32_t Interpolate(int32_t lower, int32_t upper, double fraction) {
  return static_cast<int32_t>(std::trunc((upper - lower) * fraction + lower));
}

Rgb MapToRamp(double value, double firstBound, double secondBound, const Ramp& ramp) {
  double lo = firstBound;
  double hi = secondBound;
  if (lo > hi) {
    lo = secondBound;
    hi = firstBound;
  }
  if (lo == hi) {  // read the value directly as a fraction
    lo = 0.0;
    hi = 1.0;
  }
  double clamped = lo > value ? lo : value;
  clamped = hi < clamped ? hi : clamped;
  const double w = (clamped - lo) / (hi - lo);

  // Boundary fractions belong to the lower segment, where f = 1 gives the
  // next stop exactly.
  int segment;
  double f;
  if (w >= 0.0 && w <= 0.25) {
    segment = 0;
    f = w * 4.0;
  } else if (w > 0.25 && w <= 0.5) {
    segment = 1;
    f = (w - 0.25) * 4.0;
  } else if (w > 0.5 && w <= 0.75) {
    segment = 2;
    f = (w - 0.5) * 4.0;
  } else if (w > 0.75 && w <= 1.0) {
    segment = 3;
    f = (w - 0.75) * 4.0;
  } else {
    // Only a NaN fraction gets here: show it as the lower bound's colour,
    // so an undefined result never looks like sunshine.
    return ramp[0];
  }
  const Rgb& a = ramp[segment];
  const Rgb& b = ramp[segment + 1];
  return {Interpolate(a.red, b.red, f), Interpolate(a.green, b.green, f),
          Interpolate(a.blue, b.blue, f)};
}

}  // namespace

extern "C" {

ZENORA_API void NumberToRGB(double value, double firstBound, double secondBound, int32_t ramp,
                            int32_t* red, int32_t* green, int32_t* blue) {
  const Rgb colour = MapToRamp(value, firstBound, secondBound, SelectRamp(ramp));
  *red = colour.red;
  *green = colour.green;
  *blue = colour.blue;
}

ZENORA_API void NumbersToRGB(const double* values, int32_t count, double firstBound,
                             double secondBound, int32_t ramp, int32_t* red, int32_t* green,
                             int32_t* blue) {
  for (int32_t i = 0; i < count; ++i) {
    const Rgb colour = MapToRamp(values[i], firstBound, secondBound, SelectRamp(ramp));
    red[i] = colour.red;
    green[i] = colour.green;
    blue[i] = colour.blue;
  }
}

}  // extern "C"
