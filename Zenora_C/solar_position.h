#ifndef ZENORA_C_SOLAR_POSITION_H
#define ZENORA_C_SOLAR_POSITION_H

#include <cstdint>

// The solar position core: the NREL Solar Position Algorithm (Reda and
// Andreas, 2004, the revision with UT1-UTC), valid for the years -2000..6000.
// Internal to Zenora_C; tests and benchmarks link it through Zenora_C_core.
namespace zenora::solar {

// What ComputeSolarPosition computes beyond the zenith and azimuth.
enum class SolarMode : int32_t {
  ZenithAzimuth = 0,       // nothing more
  WithIncidence = 1,       // incidence
  WithRiseTransitSet = 2,  // eot, srha, ssha, sta, suntransit, sunrise, sunset
  All = 3,                 // both of the above
};

// Written to the rise, transit and set outputs when the sun neither rises
// nor sets on the day (polar day or night).
inline constexpr double kNoRiseOrSet = -99999.0;

// One computation: the caller fills the inputs, calls ComputeSolarPosition
// and reads the outputs. The field names are those of the published
// algorithm so that each step can be checked against it. Angles in degrees.
struct SolarPositionRecord {
  // Inputs.
  int32_t year;          // -2000..6000
  int32_t month;         // 1..12
  int32_t day;           // 1..31, whatever the month
  int32_t hour;          // observer's local hour, 0..24
  int32_t minute;        // 0..59
  double second;         // 0 <= second < 60
  double delta_ut1;      // UT1 - UTC, seconds, -1 < x < 1
  double delta_t;        // TT - UT1, seconds, -8000..8000
  double timezone;       // hours east of Greenwich, -18..18
  double longitude;      // east positive, -180..180
  double latitude;       // north positive, -90..90
  double elevation;      // metres, >= -6500000
  double pressure;       // annual mean, millibars, 0..5000
  double temperature;    // annual mean, degrees Celsius, -273 < t <= 6000
  double slope;          // surface tilt from horizontal, -360..360
  double azm_rotation;   // surface azimuth from south, negative east, -360..360
  double atmos_refract;  // refraction at sunrise and sunset, -5..5 (0.5667 typical)
  int32_t mode;          // a SolarMode value; others compute zenith and azimuth only

  // Intermediate values.
  double jd;           // Julian day
  double jc;           // Julian century
  double jde;          // Julian ephemeris day
  double jce;          // Julian ephemeris century
  double jme;          // Julian ephemeris millennium
  double l;            // Earth heliocentric longitude
  double b;            // Earth heliocentric latitude
  double r;            // Earth radius vector, AU
  double theta;        // geocentric longitude
  double beta;         // geocentric latitude
  double x0;           // mean elongation of the moon from the sun
  double x1;           // mean anomaly of the sun
  double x2;           // mean anomaly of the moon
  double x3;           // argument of latitude of the moon
  double x4;           // longitude of the ascending node of the moon
  double del_psi;      // nutation in longitude
  double del_epsilon;  // nutation in obliquity
  double epsilon0;     // mean obliquity of the ecliptic, arc seconds
  double epsilon;      // true obliquity of the ecliptic
  double del_tau;      // aberration correction
  double lamda;        // apparent sun longitude
  double nu0;          // Greenwich mean sidereal time
  double nu;           // Greenwich apparent sidereal time
  double alpha;        // geocentric right ascension
  double delta;        // geocentric declination
  double h;            // observer local hour angle
  double xi;           // equatorial horizontal parallax
  double del_alpha;    // parallax in right ascension
  double delta_prime;  // topocentric declination
  double alpha_prime;  // topocentric right ascension
  double h_prime;      // topocentric local hour angle
  double e0;           // topocentric elevation without refraction
  double del_e;        // refraction correction
  double e;            // topocentric elevation
  double eot;          // equation of time, minutes
  double srha;         // sunrise hour angle
  double ssha;         // sunset hour angle
  double sta;          // sun transit altitude

  // Outputs.
  double zenith;         // topocentric zenith angle
  double azimuth_astro;  // topocentric azimuth, westward from south
  double azimuth;        // topocentric azimuth, eastward from north, [0, 360)
  double incidence;      // angle between the sun's rays and the surface normal
  double suntransit;     // local time, fractional hours
  double sunrise;        // local time, fractional hours
  double sunset;         // local time, fractional hours
};

// 0 when every input is acceptable, else the code of the first failing
// check (1..17). A NaN passes every floating-point check.
int32_t ValidateSolarInputs(const SolarPositionRecord& record);

// Validates, then fills the intermediate fields and the outputs that `mode`
// asks for. Returns the validation code; on a non-zero code nothing in the
// record is written. Touches only `record`, so it is safe on many threads.
int32_t ComputeSolarPosition(SolarPositionRecord& record);

}  // namespace zenora::solar

#endif
