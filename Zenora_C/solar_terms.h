#ifndef ZENORA_C_SOLAR_TERMS_H
#define ZENORA_C_SOLAR_TERMS_H

#include <cstdint>

// Periodic-term tables of the NREL Solar Position Algorithm (Reda and
// Andreas, 2004): the Earth heliocentric series L0..L5, B0..B1, R0..R4 and
// the 63 nutation terms. Constant data; the library reads no files.
namespace zenora::solar {

// One Earth term: A * cos(B + C * jme), B in radians.
struct PeriodicTerm {
  double a;
  double b;
  double c;
};

// One nutation row: multipliers of X0..X4, then the coefficients of
// (a + b * jce) * sin(arg) and (c + d * jce) * cos(arg).
struct NutationTerm {
  int32_t multipliers[5];
  double a;
  double b;
  double c;
  double d;
};

inline constexpr int kLSeriesCount = 6;
inline constexpr int kBSeriesCount = 2;
inline constexpr int kRSeriesCount = 5;
inline constexpr int kLMaxTerms = 64;
inline constexpr int kBMaxTerms = 5;
inline constexpr int kRMaxTerms = 40;
inline constexpr int kNutationTermCount = 63;

// One fixed block per quantity; rows past a series' count are zero.
extern const PeriodicTerm kLTerms[kLSeriesCount][kLMaxTerms];
extern const int32_t kLTermCounts[kLSeriesCount];
extern const PeriodicTerm kBTerms[kBSeriesCount][kBMaxTerms];
extern const int32_t kBTermCounts[kBSeriesCount];
extern const PeriodicTerm kRTerms[kRSeriesCount][kRMaxTerms];
extern const int32_t kRTermCounts[kRSeriesCount];
extern const NutationTerm kNutationTerms[kNutationTermCount];

}  // namespace zenora::solar

#endif
