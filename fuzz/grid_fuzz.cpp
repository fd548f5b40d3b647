// Grid clipping and projection with arbitrary doubles: slot flags are 0 or
// -1, every vertex of a filled slot lies at or above the plane when the
// input was finite, a vertex on the plane is projected bit for bit, and the
// grid judgement only ever marks a point -1 and takes one step off it.

#include <zenora/Zenora_CPU.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "fuzz_input.h"

namespace {

using zenora::fuzz::Check;
using zenora::fuzz::NextDouble;

using Columns = std::vector<std::vector<double>>;

Columns MakeColumns(size_t rows) { return Columns(9, std::vector<double>(rows, -7.0)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const int count = input.ConsumeIntegralInRange<int>(1, 6);
  const double planeZ = NextDouble(input);
  Columns triangles = MakeColumns(static_cast<size_t>(count));
  for (int t = 0; t < count; ++t) {
    for (auto& column : triangles) column[static_cast<size_t>(t)] = NextDouble(input);
  }
  Columns clipped = MakeColumns(2 * static_cast<size_t>(count));
  std::vector<int32_t> flags(2 * static_cast<size_t>(count), 5);
  const auto& in = triangles;
  auto& out = clipped;
  const int32_t result = ConstructTriangle(0, count, planeZ, in[0].data(), in[1].data(), in[2].data(),
                                           in[3].data(), in[4].data(), in[5].data(), in[6].data(),
                                           in[7].data(), in[8].data(), out[0].data(), out[1].data(),
                                           out[2].data(), out[3].data(), out[4].data(), out[5].data(),
                                           out[6].data(), out[7].data(), out[8].data(), flags.data());
  Check(result == 1, "ConstructTriangle returns 1");
  for (int t = 0; t < count; ++t) {
    bool finite = std::isfinite(planeZ);
    for (const auto& column : in) finite = finite && std::isfinite(column[static_cast<size_t>(t)]);
    for (int slot = 2 * t; slot < 2 * t + 2; ++slot) {
      const int32_t flag = flags[static_cast<size_t>(slot)];
      Check(flag == 0 || flag == -1, "a slot is filled or empty");
      if (flag != 0 || !finite) continue;
      for (int z : {2, 5, 8}) {
        Check(out[static_cast<size_t>(z)][static_cast<size_t>(slot)] >= planeZ,
              "a filled slot lies at or above the plane");
      }
    }
  }

  const double sun[3] = {NextDouble(input), NextDouble(input), NextDouble(input)};
  Columns projected = MakeColumns(2 * static_cast<size_t>(count));
  auto& shadow = projected;
  ProjectionTriangelToPlane(0, 2 * count, planeZ, 0, out[0].data(), out[1].data(), out[2].data(),
                            out[3].data(), out[4].data(), out[5].data(), out[6].data(), out[7].data(),
                            out[8].data(), sun[0], sun[1], sun[2], shadow[0].data(), shadow[1].data(),
                            shadow[2].data(), shadow[3].data(), shadow[4].data(), shadow[5].data(),
                            shadow[6].data(), shadow[7].data(), shadow[8].data());
  for (size_t slot = 0; slot < 2 * static_cast<size_t>(count); ++slot) {
    for (size_t vertex = 0; vertex < 3; ++vertex) {
      if (out[3 * vertex + 2][slot] != planeZ) continue;
      for (size_t axis = 0; axis < 3; ++axis) {
        Check(std::memcmp(&out[3 * vertex + axis][slot], &shadow[3 * vertex + axis][slot], 8) == 0,
              "a vertex on the plane is projected bit for bit");
      }
    }
  }

  const int points = input.ConsumeIntegralInRange<int>(1, 8);
  std::vector<double> px(static_cast<size_t>(points)), py(static_cast<size_t>(points));
  for (int i = 0; i < points; ++i) px[static_cast<size_t>(i)] = NextDouble(input), py[static_cast<size_t>(i)] = NextDouble(input);
  const int32_t stepMinutes = input.ConsumeIntegral<int32_t>();
  std::vector<int32_t> totals(static_cast<size_t>(points)), marks(static_cast<size_t>(points), 3);
  for (auto& total : totals) total = input.ConsumeIntegral<int32_t>();
  const std::vector<int32_t> before = totals;
  JudgePointIsInTriangle(0, points, px.data(), py.data(), px.data(), 2 * count, shadow[0].data(),
                         shadow[1].data(), shadow[2].data(), shadow[3].data(), shadow[4].data(),
                         shadow[5].data(), shadow[6].data(), shadow[7].data(), shadow[8].data(), stepMinutes,
                         totals.data(), marks.data());
  for (size_t i = 0; i < static_cast<size_t>(points); ++i) {
    Check(marks[i] == 3 || marks[i] == -1, "a grid point is marked -1 or left alone");
    const auto expected = static_cast<int32_t>(static_cast<uint32_t>(before[i]) -
                                               (marks[i] == -1 ? static_cast<uint32_t>(stepMinutes) : 0u));
    Check(totals[i] == expected, "a shaded point loses one step, a lit one nothing");
  }
  return 0;
}
