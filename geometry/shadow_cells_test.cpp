// The shadow cells against the plain scan of the shadows: whatever the cells'
// turn and sizes, a point is shaded exactly when some shadow holds it.
#include <zenora/shadow_cells.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <zenora/geom_plane.h>

namespace {

namespace geom = zenora::geom;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

struct Soup {
  std::vector<double> x1, y1, z1, x2, y2, z2, x3, y3, z3;
  void Add(double ax, double ay, double az, double bx, double by, double bz, double cx, double cy,
           double cz) {
    x1.push_back(ax), y1.push_back(ay), z1.push_back(az);
    x2.push_back(bx), y2.push_back(by), z2.push_back(bz);
    x3.push_back(cx), y3.push_back(cy), z3.push_back(cz);
  }
  int Count() const { return static_cast<int>(x1.size()); }
  geom::TriangleSoupView View() const {
    return {x1.data(), y1.data(), z1.data(), x2.data(), y2.data(),
            z2.data(), x3.data(), y3.data(), z3.data()};
  }
};

struct Points {
  std::vector<double> x, y;
  void Add(double px, double py) { x.push_back(px), y.push_back(py); }
  int Count() const { return static_cast<int>(x.size()); }
};

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Every point judged through the cells and by the plain scan; the number of
// points that differ. The cells judge each point four ways: with the
// member boxes; without them, carrying the remembered shadow from point to
// point as a judgement thread does; with a remembered shadow that may
// be anything (none, any shadow, past the end); and with the groups boxed
// from their 3D bounds. A remembered shadow left
// after a shaded point must hold that point.
int Mismatches(const Soup& soup, const Points& points, geom::Vec3 towardSun, double planeZ,
               int groupSize, int cellCapacity) {
  const int count = soup.Count();
  std::vector<geom::PackedShadow> shadows(static_cast<size_t>(count));
  std::vector<double> sx1(count), sy1(count), sx2(count), sy2(count), sx3(count), sy3(count);
  for (int t = 0; t < count; ++t) {
    const geom::PackedShadow s = geom::ProjectPackedShadow(soup.View(), t, towardSun, planeZ);
    shadows[static_cast<size_t>(t)] = s;
    sx1[t] = s.x1, sy1[t] = s.y1, sx2[t] = s.x2, sy2[t] = s.y2, sx3[t] = s.x3, sy3[t] = s.y3;
  }
  const geom::ShadowCellPoints measured =
      geom::MeasureShadowCellPoints(points.x.data(), points.y.data(), points.Count());
  const int groupCount = (count + groupSize - 1) / groupSize;
  const geom::ShadowCellGrid grid =
      geom::MakeShadowCellGrid(measured, towardSun.x, towardSun.y, shadows.data(), count,
                               groupSize, groupCount, cellCapacity);
  EXPECT_LE(grid.CellCount(), cellCapacity < 1 ? 1 : cellCapacity);
  std::vector<geom::ShadowGroupBox> groups(static_cast<size_t>(groupCount));
  std::vector<geom::ShadowMemberBox> members(static_cast<size_t>(count));
  for (int g = 0; g < groupCount; ++g) {
    const int first = g * groupSize;
    const int end = first + groupSize < count ? first + groupSize : count;
    groups[static_cast<size_t>(g)] =
        geom::ShadowGroupBoxOf(grid, shadows.data(), first, end, members.data());
  }
  std::vector<int32_t> cellStart, cellGroups;
  geom::ListShadowGroups(grid, groups.data(), groupCount, &cellStart, &cellGroups);
  // The same groups boxed from their 3D bounds, without the cast members.
  std::vector<geom::ShadowGroupBox> bounded(static_cast<size_t>(groupCount));
  for (int g = 0; g < groupCount; ++g) {
    const int first = g * groupSize;
    const int end = first + groupSize < count ? first + groupSize : count;
    bounded[static_cast<size_t>(g)] = geom::ShadowGroupBoxFromBounds(
        grid, geom::ShadowGroupBoundsOf(soup.View(), first, end), towardSun, planeZ);
  }
  std::vector<int32_t> boundedStart, boundedGroups;
  geom::ListShadowGroups(grid, bounded.data(), groupCount, &boundedStart, &boundedGroups);
  int mismatches = 0;
  int32_t carried = -1;
  std::mt19937 engine(static_cast<unsigned>(count) * 7919u + static_cast<unsigned>(groupSize));
  std::uniform_int_distribution<int32_t> anyShadow(-2, count + 2);
  const auto holds = [&](int32_t shadow, double px, double py) {
    return shadow >= 0 && shadow < count &&
           geom::JudgePointInShadowTriangle(px, py, sx1[shadow], sy1[shadow], sx2[shadow],
                                            sy2[shadow], sx3[shadow], sy3[shadow]);
  };
  for (int p = 0; p < points.Count(); ++p) {
    const double px = points.x[p];
    const double py = points.y[p];
    const bool scanned = geom::FindShadowContaining(px, py, count, sx1.data(), sy1.data(),
                                                    sx2.data(), sy2.data(), sx3.data(),
                                                    sy3.data()) >= 0;
    const bool binned = geom::JudgePointInShadowGroups(
        grid, cellStart.data(), cellGroups.data(), groups.data(), members.data(), shadows.data(),
        groupSize, count, px, py);
    const bool remembering = geom::JudgePointInShadowGroups(
        grid, cellStart.data(), cellGroups.data(), groups.data(), nullptr, shadows.data(),
        groupSize, count, px, py, &carried);
    int32_t anything = anyShadow(engine);
    const bool seeded = geom::JudgePointInShadowGroups(
        grid, cellStart.data(), cellGroups.data(), groups.data(), members.data(), shadows.data(),
        groupSize, count, px, py, &anything);
    const bool fromBounds = geom::JudgePointInShadowGroups(
        grid, boundedStart.data(), boundedGroups.data(), bounded.data(), nullptr, shadows.data(),
        groupSize, count, px, py);
    mismatches += (scanned != binned) + (scanned != remembering) + (scanned != seeded) +
                  (scanned != fromBounds);
    mismatches += (remembering && !holds(carried, px, py)) + (seeded && !holds(anything, px, py));
  }
  return mismatches;
}

// Points on and a few units in the last place beside every shadow's
// corners and edges, where rounding decides, plus a regular grid.
Points PointsAround(const Soup& soup, geom::Vec3 towardSun, double planeZ, double low,
                    double high, int side) {
  Points points;
  for (int row = 0; row < side; ++row) {
    for (int column = 0; column < side; ++column) {
      points.Add(low + (high - low) * column / (side - 1), low + (high - low) * row / (side - 1));
    }
  }
  for (int t = 0; t < soup.Count(); ++t) {
    const geom::PackedShadow s = geom::ProjectPackedShadow(soup.View(), t, towardSun, planeZ);
    const double xs[3] = {s.x1, s.x2, s.x3};
    const double ys[3] = {s.y1, s.y2, s.y3};
    for (int corner = 0; corner < 3; ++corner) {
      const int next = (corner + 1) % 3;
      for (const double share : {0.0, 0.5, 1.0 / 3}) {
        double x = xs[corner] + (xs[next] - xs[corner]) * share;
        double y = ys[corner] + (ys[next] - ys[corner]) * share;
        for (int step = 0; step < 3; ++step) {
          points.Add(x, y);
          x = std::nextafter(x, kInfinity);
          y = std::nextafter(y, -kInfinity);
        }
      }
    }
  }
  return points;
}

Soup RandomSoup(uint64_t seed, int count, double low, double high, double maxHeight) {
  std::mt19937_64 engine(seed);
  std::uniform_real_distribution<double> place(low, high);
  std::uniform_real_distribution<double> size(-0.1 * (high - low), 0.1 * (high - low));
  std::uniform_real_distribution<double> height(0, maxHeight);
  Soup soup;
  for (int t = 0; t < count; ++t) {
    const double x = place(engine), y = place(engine);
    // Walls standing on the plane, roofs, and some triangles across it.
    switch (t % 3) {
      case 0:
        soup.Add(x, y, 0, x + size(engine), y + size(engine), 0, x, y, height(engine));
        break;
      case 1: {
        const double z = height(engine);
        soup.Add(x, y, z, x + size(engine), y + size(engine), z, x + size(engine),
                 y + size(engine), z);
        break;
      }
      default:
        soup.Add(x, y, -height(engine), x + size(engine), y, height(engine), x, y + size(engine),
                 height(engine));
        break;
    }
  }
  return soup;
}

const geom::Vec3 kSuns[] = {
    {0, 0, 1},                       // overhead: no direction in the plane
    {0.6, -0.48, 0.64},              // diagonal
    {-0.8, 0.0, 0.6},                // along an axis
    {0.7071, 0.7071, 1e-9},          // on the horizon: shadows far past the grid
    {-0.3, 0.95, 0.01},              // low
    {std::sqrt(0.5), -std::sqrt(0.5), 1e-3},
};

TEST(ShadowCells, PackedShadowsAreTheProjectionBitForBit) {
  Soup soup = RandomSoup(3, 60, -50, 50, 30);
  soup.Add(1, 2, 0, 3, 4, 0, 5, 6, 0);  // every corner on the plane
  soup.Add(kNaN, 2, 1, 3, kInfinity, 2, 5, 6, kNaN);
  for (const geom::Vec3& sun : kSuns) {
    for (const double planeZ : {0.0, 2.5}) {
      std::vector<double> out[9];
      for (std::vector<double>& values : out) values.assign(soup.x1.size(), 0);
      const geom::TriangleSoupOutput shadows{out[0].data(), out[1].data(), out[2].data(),
                                             out[3].data(), out[4].data(), out[5].data(),
                                             out[6].data(), out[7].data(), out[8].data()};
      for (int t = 0; t < soup.Count(); ++t) {
        SCOPED_TRACE("triangle " + std::to_string(t));
        geom::ProjectTriangleToPlane(soup.View(), t, sun, planeZ, shadows);
        const geom::PackedShadow packed = geom::ProjectPackedShadow(soup.View(), t, sun, planeZ);
        EXPECT_TRUE(SameBits(packed.x1, out[0][t]) && SameBits(packed.y1, out[1][t]));
        EXPECT_TRUE(SameBits(packed.x2, out[3][t]) && SameBits(packed.y2, out[4][t]));
        EXPECT_TRUE(SameBits(packed.x3, out[6][t]) && SameBits(packed.y3, out[7][t]));
      }
    }
  }
}

TEST(ShadowCells, EqualPlainScanOnRandomShadowsAndGrids) {
  for (uint64_t seed = 1; seed <= 3; ++seed) {
    const Soup soup = RandomSoup(seed, 150, 0, 100, 40);
    for (const geom::Vec3& sun : kSuns) {
      for (const int groupSize : {1, 3, 8}) {
        for (const int capacity : {1, 16, 4096}) {
          SCOPED_TRACE("seed " + std::to_string(seed) + " sun " + std::to_string(sun.x) + "," +
                       std::to_string(sun.y) + "," + std::to_string(sun.z) + " group " +
                       std::to_string(groupSize) + " cells " + std::to_string(capacity));
          const Points points = PointsAround(soup, sun, 0, 0, 100, 25);
          EXPECT_EQ(Mismatches(soup, points, sun, 0, groupSize, capacity), 0);
        }
      }
    }
  }
}

// Grids of one row, one column, one point, with non-finite points; shadows
// far larger than the grid, with NaN and infinite corners; huge and tiny
// coordinates.
TEST(ShadowCells, EqualPlainScanOnDegenerateGridsAndShadows) {
  Soup awkward = RandomSoup(9, 60, 0, 10, 5);
  awkward.Add(-1e6, -1e6, 0, 1e6, -1e6, 0, 0, 1e6, 0);      // covers everything
  awkward.Add(-5, 5, 0, 15, 5.0000001, 0, 5, 5, 3);         // a sliver across the row
  awkward.Add(kNaN, 1, 1, 9, 1, 1, 5, 9, 1);                // a NaN corner
  awkward.Add(1, 1, 2, kInfinity, 1, 2, 1, 9, 2);           // an infinite corner
  awkward.Add(2, 2, 0, 2, 2, 0, 2, 2, 0);                   // a point
  awkward.Add(0, 0, 1e300, 10, 0, 1e300, 0, 10, 1e300);     // huge after the projection
  Points row, column, single, unusual;
  for (int i = 0; i <= 40; ++i) {
    row.Add(i * 0.25, 5);
    column.Add(5, i * 0.25);
  }
  single.Add(5, 5);
  unusual = row;
  unusual.Add(kNaN, 5);
  unusual.Add(5, kInfinity);
  unusual.Add(2, 2);
  const std::pair<const char*, const Points*> grids[] = {
      {"row", &row}, {"column", &column}, {"single", &single}, {"non-finite", &unusual}};
  for (const auto& [name, points] : grids) {
    for (const geom::Vec3& sun : kSuns) {
      for (const int groupSize : {1, 4}) {
        SCOPED_TRACE(std::string(name) + " sun z " + std::to_string(sun.z) + " group " +
                     std::to_string(groupSize));
        EXPECT_EQ(Mismatches(awkward, *points, sun, 0, groupSize, 256), 0);
      }
    }
  }
  for (const double scale : {1e-200, 1e200}) {
    Soup scaled;
    const Soup base = RandomSoup(21, 90, 0, 100, 40);
    for (int t = 0; t < base.Count(); ++t) {
      scaled.Add(base.x1[t] * scale, base.y1[t] * scale, base.z1[t] * scale, base.x2[t] * scale,
                 base.y2[t] * scale, base.z2[t] * scale, base.x3[t] * scale, base.y3[t] * scale,
                 base.z3[t] * scale);
    }
    for (const geom::Vec3& sun : kSuns) {
      SCOPED_TRACE("scale " + std::to_string(scale) + " sun z " + std::to_string(sun.z));
      const Points points = PointsAround(scaled, sun, 0, 0, 100 * scale, 15);
      EXPECT_EQ(Mismatches(scaled, points, sun, 0, 4, 1024), 0);
    }
  }
}

// A group boxed from its 3D bounds holds every point a member's exact test
// accepts, and the turned corners of the cast members themselves, where the
// rounding is at its worst: suns grazing the horizon (shadows thousands of
// times longer than the walls), tall triangles far from the points, huge
// offsets, a plane above the ground, a sun below the horizon.
TEST(ShadowCells, BoundsBoxHoldsWhatTheMembersMayHold) {
  struct Case {
    const char* name;
    double offset, spread, height, planeZ;
  };
  const Case cases[] = {{"city", 0, 100, 40, 0},
                        {"tall and far", 3e4, 50, 2e5, 0},
                        {"large coordinates", 6.5e12, 100, 40, 1.5},
                        {"huge", 1e250, 1e248, 1e249, 0},
                        {"tiny", 1e-250, 1e-250, 1e-250, 0}};
  const geom::Vec3 suns[] = {{0.6, -0.48, 0.64},        {0.7071, 0.7071, 1e-9},
                             {-0.3, 0.95, 1e-12},       {0.9999999, 1e-7, 1e-15},
                             {-0.8, 0.1, -0.6},         {1e-17, -1e-17, 1},
                             {0.28, -0.96, 3e-300}};
  for (const Case& c : cases) {
    Soup base = RandomSoup(31, 48, 0, 1, 1);
    Soup soup;
    for (int t = 0; t < base.Count(); ++t) {
      soup.Add(c.offset + c.spread * base.x1[t], c.offset - c.spread * base.y1[t],
               c.planeZ + c.height * base.z1[t], c.offset + c.spread * base.x2[t],
               c.offset - c.spread * base.y2[t], c.planeZ + c.height * base.z2[t],
               c.offset + c.spread * base.x3[t], c.offset - c.spread * base.y3[t],
               c.planeZ + c.height * base.z3[t]);
    }
    for (const geom::Vec3& sun : suns) {
      for (const int groupSize : {1, 4}) {
        SCOPED_TRACE(std::string(c.name) + " sun " + std::to_string(sun.x) + "," +
                     std::to_string(sun.y) + "," + std::to_string(sun.z) + " group " +
                     std::to_string(groupSize));
        // The points' box reaches past every shadow, so none is left out
        // for missing it.
        const double far = 1e300;
        const geom::ShadowCellPoints measured{-far, far, -far, far, 1};
        const geom::ShadowCellGrid grid =
            geom::MakeShadowCellGrid(measured, sun.x, sun.y, nullptr, 0, groupSize, 1, 1);
        int checked = 0;
        int boxed = 0;
        for (int first = 0; first < soup.Count(); first += groupSize) {
          const int end = std::min(first + groupSize, soup.Count());
          const geom::ShadowGroupBox box = geom::ShadowGroupBoxFromBounds(
              grid, geom::ShadowGroupBoundsOf(soup.View(), first, end), sun, c.planeZ);
          if (box.kind == geom::kShadowGroupEverywhere) continue;
          boxed += box.kind == geom::kShadowGroupBoxed;
          const auto inside = [&](double x, double y) {
            double a = 0, b = 0;
            geom::shadow_cells_detail::Turn(grid, x, y, &a, &b);
            return box.kind == geom::kShadowGroupBoxed && a >= box.lowA && a <= box.highA &&
                   b >= box.lowB && b <= box.highB;
          };
          for (int t = first; t < end; ++t) {
            const geom::PackedShadow s = geom::ProjectPackedShadow(soup.View(), t, sun, c.planeZ);
            const double xs[3] = {s.x1, s.x2, s.x3};
            const double ys[3] = {s.y1, s.y2, s.y3};
            // The exact test accepts points up to 23.01 u (|c| + |s|) M
            // beyond the cast triangle's turn (M its largest coordinate),
            // turns evaluated in the wider long double.
            double largest = 0;
            for (int corner = 0; corner < 3; ++corner) {
              largest = std::max({largest, std::fabs(xs[corner]), std::fabs(ys[corner])});
            }
            const long double c0 = grid.cosine;
            const long double s0 = grid.sine;
            const long double reach = 24.0L * 0x1p-53L * (std::fabs(c0) + std::fabs(s0)) * largest;
            for (int corner = 0; corner < 3; ++corner) {
              EXPECT_TRUE(inside(xs[corner], ys[corner])) << "corner " << corner << " of " << t;
              const long double a = c0 * xs[corner] + s0 * ys[corner];
              const long double b = c0 * ys[corner] - s0 * xs[corner];
              EXPECT_TRUE(box.lowA <= a - reach && a + reach <= box.highA &&
                          box.lowB <= b - reach && b + reach <= box.highB)
                  << "reach of corner " << corner << " of " << t;
              // Points a few units in the last place about each corner and
              // edge's middle: any the exact test accepts lies in the box.
              const int next = (corner + 1) % 3;
              for (const double share : {0.0, 0.5}) {
                const double x0 = xs[corner] + (xs[next] - xs[corner]) * share;
                const double y0 = ys[corner] + (ys[next] - ys[corner]) * share;
                for (int dx = -3; dx <= 3; ++dx) {
                  for (int dy = -3; dy <= 3; ++dy) {
                    double x = x0, y = y0;
                    for (int k = 0; k < std::abs(dx); ++k) x = std::nextafter(x, dx * kInfinity);
                    for (int k = 0; k < std::abs(dy); ++k) y = std::nextafter(y, dy * kInfinity);
                    if (geom::JudgePointInShadowTriangle(x, y, s.x1, s.y1, s.x2, s.y2, s.x3,
                                                         s.y3)) {
                      ++checked;
                      EXPECT_TRUE(inside(x, y)) << "point beside " << t;
                    }
                  }
                }
              }
            }
          }
        }
        // Only a sun of 1e-300 above the horizon leaves no finite box.
        if (sun.z > 1e-100) {
          EXPECT_GT(boxed, 0);
          EXPECT_GT(checked, 0);
        }
      }
    }
  }
}

// The division-free filter rejects only points the exact test rejects:
// points stepped out from each edge's middle, along its normal, from a few
// units in the last place to far away, for ordinary, sliver, huge and tiny
// triangles; far points are rejected by it (else it saves nothing).
TEST(ShadowCells, ClearlyOutsideOnlyWhereTheTestRejects) {
  struct Case {
    const char* name;
    geom::PackedShadow shadow;
  };
  const Case cases[] = {
      {"ordinary", {0, 0, 10, 1, 3, 7}},
      {"clockwise", {3, 7, 10, 1, 0, 0}},
      {"sliver", {0, 0, 100, 1e-9, 50, 1e-9 / 3}},
      {"far off", {6.5e12, 1e3, 6.5e12 + 40, 1e3 + 3, 6.5e12 + 7, 1e3 + 60}},
      {"huge", {1e90, -1e90, 3e90, 2e90, -2e90, 1e89}},
      {"tiny", {1e-90, -1e-90, 3e-90, 2e-90, -2e-90, 1e-91}},
      {"flat", {0, 0, 1, 1, 2, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const geom::PackedShadow& t = c.shadow;
    const double xs[3] = {t.x1, t.x2, t.x3};
    const double ys[3] = {t.y1, t.y2, t.y3};
    int rejectedFar = 0;
    for (int edge = 0; edge < 3; ++edge) {
      const int next = (edge + 1) % 3;
      const double mx = 0.5 * (xs[edge] + xs[next]);
      const double my = 0.5 * (ys[edge] + ys[next]);
      const double nx = ys[next] - ys[edge];
      const double ny = xs[edge] - xs[next];
      for (const double sign : {1.0, -1.0}) {
        for (double share = 0x1p-60; share < 1.0; share *= 2) {
          const double px = mx + sign * share * nx;
          const double py = my + sign * share * ny;
          for (int dx = -2; dx <= 2; ++dx) {
            const double qx = dx < 0 ? std::nextafter(px, -kInfinity)
                                     : (dx > 0 ? std::nextafter(px, kInfinity) : px);
            const bool outside = geom::shadow_cells_detail::ClearlyOutside(t, qx, py);
            EXPECT_FALSE(outside && geom::JudgePointInShadowTriangle(qx, py, t.x1, t.y1, t.x2,
                                                                     t.y2, t.x3, t.y3))
                << "edge " << edge << " share " << share;
            rejectedFar += outside && share > 1e-3;
          }
        }
      }
    }
    if (std::string(c.name) != "flat") {
      EXPECT_GT(rejectedFar, 0);
    }
  }
}

// The cells follow the shadows, whatever the sun: a point reads a small
// share of the shadows, and a shadow enters a few cells.
TEST(ShadowCells, CellsFollowTheShadows) {
  const Soup soup = RandomSoup(5, 2000, 0, 1000, 60);
  Points points;
  for (int row = 0; row < 100; ++row) {
    for (int column = 0; column < 100; ++column) points.Add(5 + 10 * column, 5 + 10 * row);
  }
  const geom::ShadowCellPoints measured =
      geom::MeasureShadowCellPoints(points.x.data(), points.y.data(), points.Count());
  for (const geom::Vec3& sun : {geom::Vec3{0.6, -0.48, 0.64}, geom::Vec3{-0.3, 0.95, 0.05}}) {
    std::vector<geom::PackedShadow> shadows;
    for (int t = 0; t < soup.Count(); ++t) {
      shadows.push_back(geom::ProjectPackedShadow(soup.View(), t, sun, 0));
    }
    const geom::ShadowCellGrid grid = geom::MakeShadowCellGrid(
        measured, sun.x, sun.y, shadows.data(), soup.Count(), 1, soup.Count(), 20000);
    std::vector<geom::ShadowGroupBox> groups;
    for (int t = 0; t < soup.Count(); ++t) {
      groups.push_back(geom::ShadowGroupBoxOf(grid, shadows.data(), t, t + 1));
    }
    std::vector<int32_t> cellStart, cellGroups;
    geom::ListShadowGroups(grid, groups.data(), soup.Count(), &cellStart, &cellGroups);
    int64_t read = 0;
    for (int p = 0; p < points.Count(); ++p) {
      const int cell = geom::PointCell(grid, points.x[p], points.y[p]);
      read += cellStart[cell + 1] - cellStart[cell] + cellStart[grid.CellCount() + 1] -
              cellStart[grid.CellCount()];
    }
    SCOPED_TRACE("sun z " + std::to_string(sun.z));
    EXPECT_LT(read, int64_t{points.Count()} * soup.Count() / 20);
    EXPECT_LT(static_cast<int64_t>(cellGroups.size()), int64_t{64} * soup.Count());
  }
}

}  // namespace
