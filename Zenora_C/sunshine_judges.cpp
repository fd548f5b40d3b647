#include <zenora/Zenora_C.h>

#include <cmath>

#include <zenora/wrapping.h>

namespace {

// Identifiers and integer totals wrap as the host's do.
using zenora::WrappingAdd;

bool Contains(const int32_t* ids, int32_t count, int32_t wanted) {
  for (int32_t i = 0; i < count; ++i) {
    if (ids[i] == wanted) return true;
  }
  return false;
}

}  // namespace

extern "C" {

ZENORA_API void MeshFaceCenterSunshineJudge(double* totals, double step, int32_t index,
                                            int32_t offset, const int32_t* ids, int32_t count) {
  if (Contains(ids, count, WrappingAdd(index, offset))) totals[index] += step;
}

ZENORA_API void MeshVerticesSunshineJudge(double* totals, double step, int32_t index,
                                          const int32_t* ownIds, int32_t ownCount,
                                          const int32_t* ids, int32_t count) {
  for (int32_t own = 0; own < ownCount; ++own) {
    if (Contains(ids, count, ownIds[own])) {
      totals[index] += step;
      return;
    }
  }
}

ZENORA_API void PointsSunshineJudge(double* totals, double step, int32_t index, double t,
                                    double vx, double vy, double vz, double limit) {
  // Written so that a NaN t also stops here.
  if (!(t < 0.5)) return;
  const double k = 0.5 - t;
  const double alongY = std::fabs(vy) * k;
  const double alongX = std::fabs(vx) * k;
  const double alongZ = std::fabs(vz) * k;
  const double horizontal = std::sqrt(alongY * alongY + alongX * alongX);
  const double distance = std::sqrt(horizontal * horizontal + alongZ * alongZ);
  // A hit this close to the sample is the surface that carries it.
  if (distance > limit * 1000.0) totals[index] -= step;
}

ZENORA_API void SimplyValuesAdditionsResultInt(int32_t value, int32_t index, int32_t* values) {
  values[index] = WrappingAdd(values[index], value);
}

ZENORA_API void SimplyValuesAdditionsResultDouble(double value, int32_t index, double* values) {
  values[index] = value + values[index];
}

}  // extern "C"
