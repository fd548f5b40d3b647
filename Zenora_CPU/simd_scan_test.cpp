// The vector scans against the scalar ones, for every vector target compiled
// in that this CPU runs: the same answers bit for bit, on random soups full
// of awkward values (NaN, infinities, huge and tiny coordinates, vertices
// exactly on the filters' bounds, degenerate triangles, axis-parallel rays
// and walls) and counts that are not multiples of any vector width; and the
// filters never drop a triangle that the exact test would accept.
#include "simd_scan.h"

#include "ray_mesh_testing.h"

#include <zenora/ray_triangle.h>
#include <zenora/wrapping.h>

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

namespace cpu = zenora::cpu;
namespace geom = zenora::geom;
using geom::Vec3;
using zenora::testing::TriangleSoup;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

geom::TriangleSoupView View(const TriangleSoup& soup) {
  return geom::TriangleSoupView{soup.x1.data(), soup.y1.data(), soup.z1.data(),
                                soup.x2.data(), soup.y2.data(), soup.z2.data(),
                                soup.x3.data(), soup.y3.data(), soup.z3.data()};
}

uint64_t Bits(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// Random scenes whose coordinates often sit exactly where a filter decides.
class SceneMaker {
 public:
  explicit SceneMaker(uint64_t seed) : engine_(seed) {}

  bool Chance(double p) { return std::uniform_real_distribution<double>(0, 1)(engine_) < p; }
  int Int(int low, int high) { return std::uniform_int_distribution<int>(low, high)(engine_); }
  // A whole number as a coordinate.
  double Whole(int low, int high) { return static_cast<double>(Int(low, high)); }
  double Real(double low, double high) {
    return std::uniform_real_distribution<double>(low, high)(engine_);
  }

  // Sizes 0..17 mostly (every remainder of every width), sometimes larger.
  int Count() { return Chance(0.8) ? Int(0, 17) : Int(18, 90); }

  double Awkward() {
    static const double values[] = {kNaN,    kInf,   -kInf, 1e300, -1e300, 1e-300,
                                    -1e-300, 5e-324, 0.0,   -0.0,  1e15,   -1e15};
    return values[Int(0, static_cast<int>(std::size(values)) - 1)];
  }

  // One coordinate: from the ray's own values (the filters' bounds), an
  // awkward value, a small integer (exact ties in the projections) or any.
  double Coordinate(const std::vector<double>& bounds) {
    const double pick = Real(0, 1);
    if (pick < 0.25 && !bounds.empty()) {
      const double bound = bounds[static_cast<std::size_t>(Int(0, static_cast<int>(bounds.size()) - 1))];
      return Chance(0.7) ? bound : std::nextafter(bound, Chance(0.5) ? kInf : -kInf);
    }
    if (pick < 0.3) {
      return Awkward();
    }
    if (pick < 0.6) {
      return Whole(-6, 6);
    }
    return Real(-8, 8);
  }

  Vec3 Near(Vec3 centre, double spread) {
    return Vec3{centre.x + Real(-spread, spread), centre.y + Real(-spread, spread),
                centre.z + Real(-spread, spread)};
  }

  // A soup of `count` triangles: some around `target` (so that some block or
  // get hit), some walls and roofs (vertical and horizontal, the city's
  // shapes), the rest from Coordinate(); some degenerate.
  TriangleSoup Soup(int count, Vec3 target, const std::vector<double>& bounds) {
    TriangleSoup soup;
    for (int i = 0; i < count; ++i) {
      const double kind = Real(0, 1);
      Vec3 a;
      Vec3 b;
      Vec3 c;
      if (kind < 0.3) {
        a = Near(target, 2);
        b = Near(target, 2);
        c = Near(target, 2);
      } else if (kind < 0.45) {
        // A wall: two vertices share x and y, listed with a vertical or a
        // sloping first edge.
        const double x = Coordinate(bounds);
        const double y = Coordinate(bounds);
        const double x2 = Chance(0.5) ? x : Coordinate(bounds);
        const double y2 = Chance(0.5) ? y : Coordinate(bounds);
        a = Vec3{x, y, Coordinate(bounds)};
        b = Vec3{x, y, Coordinate(bounds)};
        c = Vec3{x2, y2, Coordinate(bounds)};
        if (Chance(0.5)) {
          std::swap(b, c);
        }
      } else if (kind < 0.55) {
        // A roof: all three at one height.
        const double z = Coordinate(bounds);
        a = Vec3{Coordinate(bounds), Coordinate(bounds), z};
        b = Vec3{Coordinate(bounds), Coordinate(bounds), z};
        c = Vec3{Coordinate(bounds), Coordinate(bounds), z};
      } else {
        a = Vec3{Coordinate(bounds), Coordinate(bounds), Coordinate(bounds)};
        b = Vec3{Coordinate(bounds), Coordinate(bounds), Coordinate(bounds)};
        c = Vec3{Coordinate(bounds), Coordinate(bounds), Coordinate(bounds)};
      }
      if (Chance(0.05)) {
        c = b;  // degenerate: two vertices equal
      } else if (Chance(0.05)) {
        c = Vec3{2 * b.x - a.x, 2 * b.y - a.y, 2 * b.z - a.z};  // collinear
      }
      soup.Add({a, b, c});
    }
    return soup;
  }

  // A direction toward the sun, z > 0: general, or parallel to a vertical
  // plane through an axis, or straight up, or grazing; not always unit.
  Vec3 TowardSun() {
    switch (Int(0, 6)) {
      case 0:
        return Vec3{0, 0, 1};
      case 1:
        return Vec3{0, Chance(0.5) ? 0.6 : -0.6, 0.8};
      case 2:
        return Vec3{Chance(0.5) ? 0.6 : -0.6, 0, 0.8};
      case 3:
        return Vec3{Real(-1, 1), Real(-1, 1), 1e-9};
      case 4:
        return Vec3{Whole(-2, 2), Whole(-2, 2), Whole(1, 2)};
      default: {
        const Vec3 d{Real(-1, 1), Real(-1, 1), Real(0.01, 1)};
        const double length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        return Vec3{d.x / length, d.y / length, d.z / length};
      }
    }
  }

  Vec3 Point() {
    if (Chance(0.03)) {
      return Vec3{Awkward(), Whole(-3, 3), Whole(-3, 3)};
    }
    return Chance(0.5) ? Vec3{Whole(-4, 4), Whole(-4, 4), Whole(-2, 2)}
                       : Vec3{Real(-4, 4), Real(-4, 4), Real(-2, 2)};
  }

  double HalfLength() {
    const double values[] = {10, 40, 1e6, 1e300, 3.5};
    return values[Int(0, 4)];
  }

 private:
  std::mt19937_64 engine_;
};

// One test per vector target this CPU supports; the dispatch is steered to
// it for the test's length.
class SimdScanTest : public ::testing::TestWithParam<int64_t> {
 protected:
  void SetUp() override {
    hwy::SetSupportedTargetsForTest(GetParam());
    ASSERT_STREQ(cpu::SimdTargetName(), hwy::TargetName(GetParam()));
  }
  void TearDown() override { hwy::SetSupportedTargetsForTest(0); }
};

std::string TargetLabel(const ::testing::TestParamInfo<int64_t>& info) {
  return hwy::TargetName(info.param);
}

TEST_P(SimdScanTest, RayBlockedEqualsScalarAndFilterKeepsEveryBlocker) {
  SceneMaker make(11);
  int blockedCases = 0;
  for (int trial = 0; trial < 6000; ++trial) {
    const Vec3 p = make.Point();
    const Vec3 towardSun = make.TowardSun();
    const double halfLength = make.HalfLength();
    const Vec3 sunSide = geom::RaySunSideEnd(p, towardSun, halfLength);
    const double t = make.Real(0, 0.6);
    const Vec3 onRay{p.x + t * 8 * towardSun.x, p.y + t * 8 * towardSun.y,
                     p.z + t * 8 * towardSun.z};
    const TriangleSoup soup =
        make.Soup(make.Count(), onRay, {p.x, p.y, p.z, sunSide.x, sunSide.y, sunSide.z});
    const geom::TriangleSoupView view = View(soup);
    const int count = soup.Count();
    const int skips[] = {-1, make.Int(0, count + 1), count, -7};
    for (const double limit : {geom::kPointFractionLimit, geom::kFaceCentreFractionLimit}) {
      for (const int skip : skips) {
        SCOPED_TRACE(::testing::Message() << "trial " << trial << " count " << count << " skip "
                                          << skip << " limit " << limit);
        const bool scalar = cpu::ScanRayBlocked(cpu::ScanPath::kScalar, view, count, p,
                                                towardSun, halfLength, skip, limit);
        const bool simd = cpu::ScanRayBlocked(cpu::ScanPath::kSimd, view, count, p, towardSun,
                                              halfLength, skip, limit);
        ASSERT_EQ(scalar, simd);
        blockedCases += scalar ? 1 : 0;
      }
    }
    // No triangle that blocks with any fraction limit is filtered out.
    std::vector<unsigned char> survives(static_cast<std::size_t>(count), 9);
    cpu::SimdRayFilter(view, count, p, towardSun, halfLength, survives.data());
    for (int i = 0; i < count; ++i) {
      Vec3 v1, v2, v3;
      geom::LoadTriangle(view, i, &v1, &v2, &v3);
      ASSERT_LE(survives[static_cast<std::size_t>(i)], 1);
      if (geom::JudgeRayBlockedByTriangle(p, towardSun, halfLength, v1, v2, v3, kInf)) {
        ASSERT_EQ(survives[static_cast<std::size_t>(i)], 1) << "trial " << trial << " triangle " << i;
      }
    }
  }
  // The scenes must exercise both answers.
  EXPECT_GT(blockedCases, 4000);
  EXPECT_LT(blockedCases, 6 * 8000);
}

TEST_P(SimdScanTest, NearestHitEqualsScalarBitForBitAndFilterKeepsEveryHit) {
  SceneMaker make(23);
  int hitCases = 0;
  for (int trial = 0; trial < 6000; ++trial) {
    const Vec3 p = make.Point();
    Vec3 e1;
    Vec3 e2;
    switch (make.Int(0, 5)) {
      case 0:  // horizontal, parallel to y
        e1 = Vec3{p.x, p.y - make.HalfLength(), p.z};
        e2 = Vec3{p.x, p.y + make.Real(-9, 9), p.z};
        break;
      case 1:  // horizontal, parallel to x
        e1 = Vec3{p.x + make.Real(-9, 9), p.y, p.z};
        e2 = Vec3{p.x - 9, p.y, p.z};
        break;
      case 2:  // horizontal, oblique
        e1 = Vec3{p.x - 5, p.y - 3, p.z};
        e2 = Vec3{p.x + 5, p.y + 4, p.z};
        break;
      case 3:  // zero length
        e1 = p;
        e2 = p;
        break;
      default: {  // the rendering segment through a sample
        const Vec3 towardSun = make.TowardSun();
        const double halfLength = make.HalfLength();
        e1 = geom::RaySunSideEnd(p, towardSun, halfLength);
        e2 = geom::RayFarEnd(p, towardSun, halfLength);
      }
    }
    const Vec3 middle{p.x + 0.3 * (e1.x - p.x) / 4, p.y + 0.3 * (e1.y - p.y) / 4,
                      p.z + 0.3 * (e1.z - p.z) / 4};
    const TriangleSoup soup = make.Soup(make.Count(), std::isfinite(middle.x) ? middle : p,
                                        {e1.x, e1.y, e1.z, e2.x, e2.y, e2.z, p.x, p.y, p.z});
    const geom::TriangleSoupView view = View(soup);
    const int count = soup.Count();
    SCOPED_TRACE(::testing::Message() << "trial " << trial << " count " << count);
    double scalarFraction = -5;
    int scalarIndex = -5;
    double simdFraction = -6;
    int simdIndex = -6;
    cpu::ScanNearestHit(cpu::ScanPath::kScalar, view, count, e1, e2, &scalarFraction,
                        &scalarIndex);
    cpu::ScanNearestHit(cpu::ScanPath::kSimd, view, count, e1, e2, &simdFraction, &simdIndex);
    ASSERT_EQ(scalarIndex, simdIndex);
    ASSERT_EQ(Bits(scalarFraction), Bits(simdFraction));
    hitCases += scalarIndex >= 0 ? 1 : 0;

    std::vector<unsigned char> survives(static_cast<std::size_t>(count), 9);
    cpu::SimdHitFilter(view, count, e1, e2, survives.data());
    for (int i = 0; i < count; ++i) {
      Vec3 v1, v2, v3;
      geom::LoadTriangle(view, i, &v1, &v2, &v3);
      double fraction = 1.0;
      const bool hit = geom::HitTriangle(e1, e2, v1, v2, v3, &fraction);
      // The sloping segment's whole scalar filter, not only the hits.
      const bool passesFilter = e1.z != e2.z && geom::JudgeSegmentLineInTriangle(e1, e2, v1, v2, v3);
      ASSERT_LE(survives[static_cast<std::size_t>(i)], 1);
      if (hit || passesFilter) {
        ASSERT_EQ(survives[static_cast<std::size_t>(i)], 1) << "triangle " << i;
      }
    }
  }
  EXPECT_GT(hitCases, 600);
}

// Several equal nearest crossings in different lanes and vectors: the lowest
// index wins on every path, and a crossing at the far end is no hit.
TEST_P(SimdScanTest, NearestHitTiesKeepTheLowestIndex) {
  const Vec3 e1{0.25, 0.25, 10};
  const Vec3 e2{0.25, 0.25, -10};
  const zenora::testing::Triangle roof{{0, 0, 2}, {1, 0, 2}, {0, 1, 2}};
  const zenora::testing::Triangle floor{{0, 0, -10}, {1, 0, -10}, {0, 1, -10}};
  const zenora::testing::Triangle away{{5, 5, 0}, {6, 5, 0}, {5, 6, 0}};
  for (int count = 1; count <= 17; ++count) {
    for (int first = 0; first < count; ++first) {
      TriangleSoup soup;
      for (int i = 0; i < count; ++i) {
        soup.Add(i >= first && (i - first) % 3 == 0 ? roof : (i % 2 == 0 ? floor : away));
      }
      SCOPED_TRACE(::testing::Message() << "count " << count << " first " << first);
      double fraction = 0;
      int index = 0;
      cpu::ScanNearestHit(cpu::ScanPath::kSimd, View(soup), count, e1, e2, &fraction, &index);
      EXPECT_EQ(index, first);
      EXPECT_EQ(fraction, 0.4);
    }
    TriangleSoup floors;
    for (int i = 0; i < count; ++i) {
      floors.Add(floor);
    }
    double fraction = 0;
    int index = 0;
    cpu::ScanNearestHit(cpu::ScanPath::kSimd, View(floors), count, e1, e2, &fraction, &index);
    EXPECT_EQ(index, -1);
    EXPECT_EQ(fraction, 1.0);
  }
}

// The face-centre test skips exactly the named face, wherever it sits in a
// vector, and an out-of-range index skips nothing.
TEST_P(SimdScanTest, SkipIndexSkipsOnlyThatFace) {
  const Vec3 p{0.25, 0.25, 0};
  const Vec3 up{0, 0, 1};
  const zenora::testing::Triangle roof{{0, 0, 2}, {1, 0, 2}, {0, 1, 2}};
  const zenora::testing::Triangle aside{{5, 5, 3}, {6, 5, 3}, {5, 6, 3}};
  for (int count = 1; count <= 17; ++count) {
    for (int blocker = 0; blocker < count; ++blocker) {
      TriangleSoup soup;
      for (int i = 0; i < count; ++i) {
        soup.Add(i == blocker ? roof : aside);
      }
      SCOPED_TRACE(::testing::Message() << "count " << count << " blocker " << blocker);
      const geom::TriangleSoupView view = View(soup);
      for (const int skip : {-1, 0, blocker - 1, blocker, blocker + 1, count, count + 8}) {
        const bool simd = cpu::ScanRayBlocked(cpu::ScanPath::kSimd, view, count, p, up, 100,
                                              skip, geom::kFaceCentreFractionLimit);
        EXPECT_EQ(simd, skip != blocker) << "skip " << skip;
      }
    }
  }
}

// Grid windows: the shaded points, and the remembered triangle after every
// point (it shows the order in which triangles were tried), equal.
TEST_P(SimdScanTest, ShadowJudgementEqualsScalarWithTheRememberedTriangle) {
  SceneMaker make(37);
  int shadedPoints = 0;
  for (int trial = 0; trial < 800; ++trial) {
    const int count = make.Count();
    std::vector<double> pointX;
    std::vector<double> pointY;
    for (int j = 0; j < 24; ++j) {
      pointX.push_back(make.Chance(0.5) ? make.Whole(-3, 3) : make.Real(-4, 4));
      pointY.push_back(make.Chance(0.5) ? make.Whole(-3, 3) : make.Real(-4, 4));
    }
    pointX.push_back(kNaN);
    pointY.push_back(0);
    const TriangleSoup soup = make.Soup(count, Vec3{0, 0, 0}, {pointX[0], pointY[0], pointX[1]});
    std::vector<unsigned char> survives(static_cast<std::size_t>(count), 9);
    int scalarRemembered = 0;
    int simdRemembered = 0;
    for (std::size_t j = 0; j < pointX.size(); ++j) {
      SCOPED_TRACE(::testing::Message() << "trial " << trial << " count " << count << " point " << j);
      const bool scalar = cpu::ScanPointInShadows(
          cpu::ScanPath::kScalar, pointX[j], pointY[j], count, soup.x1.data(), soup.y1.data(),
          soup.x2.data(), soup.y2.data(), soup.x3.data(), soup.y3.data(), &scalarRemembered);
      const bool simd = cpu::ScanPointInShadows(
          cpu::ScanPath::kSimd, pointX[j], pointY[j], count, soup.x1.data(), soup.y1.data(),
          soup.x2.data(), soup.y2.data(), soup.x3.data(), soup.y3.data(), &simdRemembered);
      ASSERT_EQ(scalar, simd);
      ASSERT_EQ(scalarRemembered, simdRemembered);
      shadedPoints += scalar ? 1 : 0;

      cpu::SimdShadowFilter(pointX[j], pointY[j], count, soup.x1.data(), soup.y1.data(),
                            soup.x2.data(), soup.y2.data(), soup.x3.data(), soup.y3.data(),
                            survives.data());
      for (int i = 0; i < count; ++i) {
        ASSERT_LE(survives[static_cast<std::size_t>(i)], 1);
        if (geom::JudgePointInShadowTriangle(pointX[j], pointY[j], soup.x1[i], soup.y1[i],
                                             soup.x2[i], soup.y2[i], soup.x3[i], soup.y3[i])) {
          ASSERT_EQ(survives[static_cast<std::size_t>(i)], 1) << "triangle " << i;
        }
      }
    }
  }
  EXPECT_GT(shadedPoints, 2000);
}

// The planar test's lanes, which the scans use as their last filter, give
// the scalar answer itself, on values that sit on its edges (zeros of both
// signs, vertices on v == 0, equal intercepts), awkward ones and plain ones.
TEST_P(SimdScanTest, PlanarLanesGiveTheScalarAnswer) {
  SceneMaker make(97);
  const int count = 64;  // whole vectors on every target
  int insideCases = 0;
  int outsideCases = 0;
  for (int trial = 0; trial < 1500; ++trial) {
    std::vector<double> values[6];
    for (std::vector<double>& column : values) {
      for (int i = 0; i < count; ++i) {
        const double pick = make.Real(0, 1);
        column.push_back(pick < 0.1   ? (make.Chance(0.5) ? 0.0 : -0.0)
                         : pick < 0.15 ? make.Awkward()
                         : pick < 0.2  ? std::nextafter(0.0, make.Chance(0.5) ? kInf : -kInf)
                         : pick < 0.6  ? make.Whole(-3, 3)
                                       : make.Real(-3, 3));
      }
    }
    std::vector<unsigned char> inside(count, 9);
    cpu::SimdPlanarTest(count, values[0].data(), values[1].data(), values[2].data(),
                        values[3].data(), values[4].data(), values[5].data(), inside.data());
    for (int i = 0; i < count; ++i) {
      const bool scalar = geom::JudgeOriginInTriangle2D(values[0][i], values[1][i], values[2][i],
                                                        values[3][i], values[4][i], values[5][i]);
      ASSERT_EQ(inside[static_cast<std::size_t>(i)], scalar ? 1 : 0)
          << "trial " << trial << " triangle (" << values[0][i] << ", " << values[1][i] << ") ("
          << values[2][i] << ", " << values[3][i] << ") (" << values[4][i] << ", "
          << values[5][i] << ")";
      (scalar ? insideCases : outsideCases) += 1;
    }
  }
  EXPECT_GT(insideCases, 5000);
  EXPECT_GT(outsideCases, 5000);
}

// The filters do reject: on a scene where almost nothing is near the ray,
// nearly every whole-vector triangle is dropped before the exact test.
TEST_P(SimdScanTest, FiltersRejectTrianglesFarFromTheRay) {
  TriangleSoup soup;
  for (int i = 0; i < 64; ++i) {
    const double x = 10 + 3 * i;
    soup.Add({{x, 10, 0}, {x + 1, 10, 0}, {x, 10, 5}});
  }
  const geom::TriangleSoupView view = View(soup);
  std::vector<unsigned char> survives(64, 9);
  cpu::SimdRayFilter(view, 64, Vec3{0, 0, 1}, Vec3{-0.6, 0, 0.8}, 100, survives.data());
  EXPECT_EQ(std::count(survives.begin(), survives.end(), 1), 0);
  cpu::SimdHitFilter(view, 64, Vec3{0, 0, 50}, Vec3{0, 0, -50}, survives.data());
  EXPECT_EQ(std::count(survives.begin(), survives.end(), 1), 0);
  cpu::SimdShadowFilter(0, 0, 64, soup.x1.data(), soup.y1.data(), soup.x2.data(),
                        soup.y2.data(), soup.x3.data(), soup.y3.data(), survives.data());
  EXPECT_EQ(std::count(survives.begin(), survives.end(), 1), 0);
}

INSTANTIATE_TEST_SUITE_P(Targets, SimdScanTest, ::testing::ValuesIn(cpu::SimdTargets()),
                         TargetLabel);

// The exports take the path ExportScanPath() names and agree with the
// scalar scan (run a second time under ZENORA_CPU_SCALAR=1 by CTest).
TEST(SimdScanExports, ExportsAgreeWithTheScalarScan) {
  SceneMaker make(53);
  for (int trial = 0; trial < 2000; ++trial) {
    const Vec3 p = make.Point();
    const Vec3 towardSun = make.TowardSun();
    const double halfLength = make.HalfLength();
    const Vec3 sunSide = geom::RaySunSideEnd(p, towardSun, halfLength);
    const TriangleSoup soup =
        make.Soup(make.Count(), make.Near(p, 3), {p.x, p.y, p.z, sunSide.x, sunSide.y});
    const geom::TriangleSoupView view = View(soup);
    const int count = soup.Count();
    SCOPED_TRACE(::testing::Message() << "trial " << trial);
    EXPECT_EQ(zenora::testing::PointBlocked(soup, p, towardSun, halfLength),
              cpu::ScanRayBlocked(cpu::ScanPath::kScalar, view, count, p, towardSun, halfLength,
                                  -1, geom::kPointFractionLimit) ? 1 : 0);
    const int skip = make.Int(-1, count);
    EXPECT_EQ(zenora::testing::FaceCentreBlocked(soup, skip, p, towardSun, halfLength),
              cpu::ScanRayBlocked(cpu::ScanPath::kScalar, view, count, p, towardSun, halfLength,
                                  skip, geom::kFaceCentreFractionLimit) ? 1 : 0);
    const Vec3 farEnd = geom::RayFarEnd(p, towardSun, halfLength);
    const zenora::testing::Hit hit = zenora::testing::NearestHit(soup, sunSide, farEnd);
    double fraction = 0;
    int index = 0;
    cpu::ScanNearestHit(cpu::ScanPath::kScalar, view, count, sunSide, farEnd, &fraction, &index);
    EXPECT_EQ(hit.triangle, index);
    EXPECT_EQ(Bits(hit.fraction), Bits(fraction));
  }
}

// The grid exports over a window on the vector path: the shaded points lose
// the minutes once, with 32-bit wrap-around, and only the window is touched.
TEST(SimdScanExports, GridExportsMatchTheScalarJudgementWithWrapAround) {
  SceneMaker make(71);
  for (int trial = 0; trial < 300; ++trial) {
    const int count = make.Count();
    const TriangleSoup soup = make.Soup(count, Vec3{0, 0, 0}, {0.0, 1.0, -1.0});
    const int points = 40;
    std::vector<double> pointX;
    std::vector<double> pointY;
    for (int j = 0; j < points; ++j) {
      pointX.push_back(make.Real(-4, 4));
      pointY.push_back(make.Real(-4, 4));
    }
    const int32_t start = 3;
    const int32_t end = 37;
    const int32_t minutes = 61;
    std::vector<int32_t> totals(points);
    for (int j = 0; j < points; ++j) {
      totals[static_cast<std::size_t>(j)] = std::numeric_limits<int32_t>::min() + j;
    }
    std::vector<int32_t> expectedTotals = totals;
    std::vector<int32_t> expectedFlags(points, 5);
    int remembered = 0;
    for (int32_t j = start; j < end; ++j) {
      if (cpu::ScanPointInShadows(cpu::ScanPath::kScalar, pointX[j], pointY[j], count,
                                  soup.x1.data(), soup.y1.data(), soup.x2.data(), soup.y2.data(),
                                  soup.x3.data(), soup.y3.data(), &remembered)) {
        expectedTotals[j] = zenora::WrappingSubtract(expectedTotals[j], minutes);
        expectedFlags[j] = -1;
      }
    }
    std::vector<int32_t> flags(points, 5);
    JudgePointIsInTriangle(start, end, pointX.data(), pointY.data(), nullptr, count,
                           soup.x1.data(), soup.y1.data(), nullptr, soup.x2.data(),
                           soup.y2.data(), nullptr, soup.x3.data(), soup.y3.data(), nullptr,
                           minutes, totals.data(), flags.data());
    EXPECT_EQ(totals, expectedTotals) << "trial " << trial;
    EXPECT_EQ(flags, expectedFlags) << "trial " << trial;
    std::vector<int32_t> modeFlags(points, 5);
    JudgePointIsInTriangle2D_MODE(start, end, pointX.data(), pointY.data(), count,
                                  soup.x1.data(), soup.y1.data(), soup.x2.data(),
                                  soup.y2.data(), soup.x3.data(), soup.y3.data(),
                                  modeFlags.data());
    EXPECT_EQ(modeFlags, expectedFlags) << "trial " << trial;
  }
}

}  // namespace
