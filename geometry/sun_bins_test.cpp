// Triangles binned along one sun direction against the full scan: the
// same verdict for every sample of the step.
#include <zenora/sun_bins.h>
#include <zenora/sun_bins_build.h>

#include <zenora/box_city.h>
#include <zenora/triangle_soup_testing.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

namespace geom = zenora::geom;
using geom::Vec3;
using Soup = zenora::testing::TriangleSoup;

Vec3 Normalised(Vec3 v) {
  const double length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  return {v.x / length, v.y / length, v.z / length};
}

// Bins the soup for each direction and compares every sample, as a point
// (limit 0.499) and as a face centre skipping a face (limit 0.5).
void ExpectSameAsScan(const geom::TriangleSoupView& soup, int count,
                      const std::vector<Vec3>& directions, const std::vector<Vec3>& samples,
                      double halfLength, bool expectSomeBlocked = true) {
  int failures = 0;
  int blocked = 0;
  for (const Vec3& towardSun : directions) {
    const geom::SunBins bins = geom::BuildSunBins(soup, count, towardSun);
    const geom::SunBinsView view = bins.View();
    for (std::size_t s = 0; s < samples.size(); ++s) {
      const int skipIndex = (s % 2 == 0) ? -1 : static_cast<int>(s % count);
      const double limit = (s % 2 == 0) ? geom::kPointFractionLimit
                                        : geom::kFaceCentreFractionLimit;
      const bool scan = geom::JudgeRayBlockedBySoup(soup, count, samples[s], towardSun,
                                                    halfLength, skipIndex, limit);
      const bool binned = geom::JudgeRayBlockedBySunBins(view, soup, samples[s], towardSun,
                                                         halfLength, skipIndex, limit);
      blocked += scan;
      if (scan != binned && ++failures <= 5) {
        char text[256];
        std::snprintf(text, sizeof text, "P (%.17g, %.17g, %.17g) D (%.17g, %.17g, %.17g)",
                      samples[s].x, samples[s].y, samples[s].z, towardSun.x, towardSun.y,
                      towardSun.z);
        ADD_FAILURE() << text << ": scan " << scan << ", binned " << binned;
      }
    }
  }
  EXPECT_EQ(failures, 0);
  if (expectSomeBlocked) {
    EXPECT_GT(blocked, 0);
  }
}

TEST(SunBins, BoxCityMatchesTheScan) {
  const zenora::test::BoxCity city = zenora::test::MakeBoxCity(8000, 300, 5);
  const std::vector<Vec3> year = zenora::test::YearOfHourlySuns();
  std::vector<Vec3> directions;
  for (std::size_t i = 0; i < year.size(); i += 97) {
    directions.push_back(year[i]);
  }
  directions.push_back({0, 0, 1});
  directions.push_back(Normalised({0, -1, 0.01}));  // low, along the streets
  directions.push_back(Normalised({1, 0.5, 1e-6}));  // at the horizon
  std::vector<Vec3> samples = city.groundSamples;
  samples.insert(samples.end(), city.facadeSamples.begin(), city.facadeSamples.end());
  // Face centres too, exactly on their faces.
  for (int face = 0; face < city.Count(); face += 37) {
    samples.push_back({(city.x1[face] + city.x2[face] + city.x3[face]) / 3,
                       (city.y1[face] + city.y2[face] + city.y3[face]) / 3,
                       (city.z1[face] + city.z2[face] + city.z3[face]) / 3});
  }
  ExpectSameAsScan(city.View(), city.Count(), directions, samples, city.halfLength);
}

// Random triangles and samples, at ordinary, huge and tiny scales, with
// directions steep, grazing, along an axis and (for robustness) below the
// horizon; some vertices NaN or infinite.
TEST(SunBins, RandomScenesMatchTheScan) {
  for (double scale : {1.0, 1e-200, 1e200, 1e39}) {
    char trace[32];
    std::snprintf(trace, sizeof trace, "scale %g", scale);
    SCOPED_TRACE(trace);
    std::mt19937_64 engine(8);
    std::uniform_real_distribution<double> unit(0, 1);
    std::uniform_real_distribution<double> signedUnit(-1, 1);
    Soup soup;
    for (int i = 0; i < 1500; ++i) {
      const Vec3 centre{unit(engine) * 10 * scale, unit(engine) * 10 * scale,
                        unit(engine) * 10 * scale};
      const double size = scale * std::pow(10.0, -2 * unit(engine));
      auto corner = [&] {
        return Vec3{centre.x + signedUnit(engine) * size, centre.y + signedUnit(engine) * size,
                    centre.z + signedUnit(engine) * size};
      };
      zenora::testing::Triangle triangle{corner(), corner(), corner()};
      if (i % 97 == 0) {
        triangle.v2.z = std::numeric_limits<double>::quiet_NaN();
      }
      if (i % 101 == 0) {
        triangle.v3.x = std::numeric_limits<double>::infinity();
      }
      if (i % 5 == 0) {
        triangle.v2.x = triangle.v1.x;  // a wall along y
        triangle.v3.x = triangle.v1.x;
      }
      soup.Add(triangle);
    }
    std::vector<Vec3> samples;
    for (int i = 0; i < 400; ++i) {
      samples.push_back({unit(engine) * 10 * scale, unit(engine) * 10 * scale,
                         unit(engine) * 5 * scale});
    }
    std::vector<Vec3> directions = {{0, 0, 1}, Normalised({1, 0, 1}), Normalised({0, -1, 0.2}),
                                    Normalised({1, 1, 1e-9}), Normalised({-2, 1, 0.5}),
                                    Normalised({1, 1, -0.3}), {1, 0, 0}};
    for (int i = 0; i < 12; ++i) {
      directions.push_back(Normalised({signedUnit(engine), signedUnit(engine), unit(engine)}));
    }
    const bool exactTestsWork = scale > 1e-150 && scale < 1e150;
    ExpectSameAsScan(soup.View(), soup.Count(), directions, samples, 40 * scale,
                     exactTestsWork);
  }
}

// Samples whose ray passes a triangle's vertex, or runs along its edge,
// closer than rounding: the exact test's sign decisions there are noise,
// and only the widening keeps such triangles among the candidates.
TEST(SunBins, RaysGrazingVerticesMatchTheScan) {
  std::mt19937_64 engine(23);
  std::uniform_real_distribution<double> unit(0, 1);
  std::uniform_real_distribution<double> signedUnit(-1, 1);
  Soup soup;
  for (int i = 0; i < 300; ++i) {
    const Vec3 centre{unit(engine) * 50, unit(engine) * 50, 5 + unit(engine) * 20};
    auto corner = [&] {
      return Vec3{centre.x + signedUnit(engine) * 4, centre.y + signedUnit(engine) * 4,
                  centre.z + signedUnit(engine) * 4};
    };
    soup.Add({corner(), corner(), corner()});
  }
  const double offsets[] = {0, 1e-15, 1e-14, 1e-13};
  int failures = 0;
  for (int step = 0; step < 40; ++step) {
    const Vec3 towardSun =
        Normalised({signedUnit(engine), signedUnit(engine), 0.05 + unit(engine)});
    const geom::SunBins bins = geom::BuildSunBins(soup.View(), soup.Count(), towardSun);
    for (int k = 0; k < 500; ++k) {
      const int triangle = static_cast<int>(engine() % soup.Count());
      const double t = unit(engine);
      // A point on the first edge, or the first vertex (t = 0).
      const double s = (k % 2 == 0) ? 0.0 : t;
      const Vec3 target{soup.x1[triangle] + s * (soup.x2[triangle] - soup.x1[triangle]),
                        soup.y1[triangle] + s * (soup.y2[triangle] - soup.y1[triangle]),
                        soup.z1[triangle] + s * (soup.z2[triangle] - soup.z1[triangle])};
      const double offset = offsets[k % 4] * 50;
      const double below = 1 + 30 * unit(engine);
      const Vec3 p{target.x - below * towardSun.x + offset * signedUnit(engine),
                   target.y - below * towardSun.y + offset * signedUnit(engine),
                   target.z - below * towardSun.z};
      const double limit = (k % 3 == 0) ? geom::kFaceCentreFractionLimit
                                        : geom::kPointFractionLimit;
      const bool scan = geom::JudgeRayBlockedBySoup(soup.View(), soup.Count(), p, towardSun,
                                                    200, -1, limit);
      const bool binned = geom::JudgeRayBlockedBySunBins(bins.View(), soup.View(), p, towardSun,
                                                         200, -1, limit);
      if (scan != binned) {
        ++failures;
      }
    }
  }
  EXPECT_EQ(failures, 0);
}

// A sample queried with another direction than the bins': the full scan.
TEST(SunBins, AnotherDirectionScans) {
  Soup soup{{{0, 0, 10}, {10, 0, 10}, {0, 10, 10}}};
  const geom::SunBins bins = geom::BuildSunBins(soup.View(), soup.Count(), {0, 0, 1});
  const Vec3 slanted = Normalised({1, 1, 10});
  const Vec3 p{1 - 0.5, 1 - 0.5, 5};  // under the roof along the slanted sun only
  EXPECT_EQ(geom::JudgeRayBlockedBySunBins(bins.View(), soup.View(), p, slanted, 100, -1,
                                           geom::kPointFractionLimit),
            geom::JudgeRayBlockedBySoup(soup.View(), soup.Count(), p, slanted, 100, -1,
                                        geom::kPointFractionLimit));
  EXPECT_TRUE(geom::JudgeRayBlockedBySunBins(bins.View(), soup.View(), {1, 1, 0}, {0, 0, 1}, 100,
                                             -1, geom::kPointFractionLimit));
}

}  // namespace
