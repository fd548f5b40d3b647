#include "solar_position.h"

#include <cmath>

#include "solar_terms.h"

namespace zenora::solar {
namespace {

constexpr double kDegToRad = 0.017453292519943295;
constexpr double kRadToDeg = 57.29577951308232;
constexpr double kSunRadius = 0.26667;  // apparent radius, degrees
constexpr double kJ2000 = 2451545.0;
constexpr int kRiseTransitSetDays = 3;  // day before, the day, day after

// The three events of the rise/transit/set computation, in the published order.
enum SunEvent { kTransit = 0, kRise = 1, kSet = 2, kSunEventCount = 3 };

double Rad(double degrees) { return kDegToRad * degrees; }
double Deg(double radians) { return kRadToDeg * radians; }

double LimitDegrees(double degrees) {
  const double turns = degrees / 360.0;
  double limited = 360.0 * (turns - std::floor(turns));
  if (limited < 0.0) limited += 360.0;
  return limited;
}

double LimitDegrees180(double degrees) {
  const double halfTurns = degrees / 180.0;
  double limited = 180.0 * (halfTurns - std::floor(halfTurns));
  if (limited < 0.0) limited += 180.0;
  return limited;
}

double LimitDegrees180pm(double degrees) {
  const double turns = degrees / 360.0;
  double limited = 360.0 * (turns - std::floor(turns));
  if (limited < -180.0) {
    limited += 360.0;
  } else if (limited > 180.0) {
    limited -= 360.0;
  }
  return limited;
}

double LimitZeroToOne(double value) {
  double limited = value - std::floor(value);
  if (limited < 0.0) limited += 1.0;
  return limited;
}

double LimitMinutes(double minutes) {
  double limited = minutes;
  if (limited < -20.0) {
    limited += 1440.0;
  } else if (limited > 20.0) {
    limited -= 1440.0;
  }
  return limited;
}

bool ComputesIncidence(int32_t mode) {
  return mode == static_cast<int32_t>(SolarMode::WithIncidence) ||
         mode == static_cast<int32_t>(SolarMode::All);
}

bool ComputesRiseTransitSet(int32_t mode) {
  return mode == static_cast<int32_t>(SolarMode::WithRiseTransitSet) ||
         mode == static_cast<int32_t>(SolarMode::All);
}

// Local date and time to the Julian day.
double JulianDay(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute,
                 double second, double deltaUt1, double timezone) {
  const double dayFraction =
      day + (hour - timezone + (minute + (second + deltaUt1) / 60.0) / 60.0) / 24.0;
  if (month < 3) {
    month += 12;
    year -= 1;
  }
  double julianDay = std::trunc(365.25 * (year + 4716.0)) + std::trunc(30.6001 * (month + 1)) +
                     dayFraction - 1524.5;
  if (julianDay > 2299160.0) {  // Gregorian calendar
    const int32_t centuries = year / 100;
    julianDay += 2 - centuries + centuries / 4;
  }
  return julianDay;
}

template <int SeriesCount, int MaxTerms>
double EarthValue(const PeriodicTerm (&terms)[SeriesCount][MaxTerms],
                  const int32_t (&counts)[SeriesCount], double jme) {
  double value = 0.0;
  for (int series = 0; series < SeriesCount; ++series) {
    double seriesSum = 0.0;
    for (int index = 0; index < counts[series]; ++index) {
      const PeriodicTerm& term = terms[series][index];
      seriesSum += term.a * std::cos(term.b + term.c * jme);
    }
    value += seriesSum * std::pow(jme, series);
  }
  return value / 1.0e8;
}

// From record.jd to the geocentric right ascension and declination:
// heliocentric position, nutation, obliquity, sidereal time. This is most
// of the cost, and rise/transit/set runs it four more times.
void ComputeGeocentricSun(SolarPositionRecord& record) {
  record.jc = (record.jd - kJ2000) / 36525.0;
  record.jde = record.jd + record.delta_t / 86400.0;
  record.jce = (record.jde - kJ2000) / 36525.0;
  record.jme = record.jce / 10.0;
  const double jme = record.jme;

  record.l = LimitDegrees(Deg(EarthValue(kLTerms, kLTermCounts, jme)));
  record.b = Deg(EarthValue(kBTerms, kBTermCounts, jme));
  record.r = EarthValue(kRTerms, kRTermCounts, jme);

  record.theta = record.l + 180.0;
  if (record.theta >= 360.0) record.theta -= 360.0;
  record.beta = -record.b;

  const double jce = record.jce;
  const double jce2 = jce * jce;
  const double jce3 = jce2 * jce;
  record.x0 = 297.85036 + 445267.11148 * jce - 0.0019142 * jce2 + jce3 / 189474.0;
  record.x1 = 357.52772 + 35999.05034 * jce - 0.0001603 * jce2 - jce3 / 300000.0;
  record.x2 = 134.96298 + 477198.867398 * jce + 0.0086972 * jce2 + jce3 / 56250.0;
  record.x3 = 93.27191 + 483202.017538 * jce - 0.0036825 * jce2 + jce3 / 327270.0;
  record.x4 = 125.04452 - 1934.136261 * jce + 0.0020708 * jce2 + jce3 / 450000.0;
  const double x[5] = {record.x0, record.x1, record.x2, record.x3, record.x4};

  double longitudeSum = 0.0;
  double obliquitySum = 0.0;
  for (const NutationTerm& row : kNutationTerms) {
    double argument = 0.0;
    for (int j = 0; j < 5; ++j) argument += x[j] * row.multipliers[j];
    longitudeSum += (row.a + row.b * jce) * std::sin(Rad(argument));
    obliquitySum += (row.c + row.d * jce) * std::cos(Rad(argument));
  }
  record.del_psi = longitudeSum / 36000000.0;
  record.del_epsilon = obliquitySum / 36000000.0;

  const double u = jme / 10.0;
  double uPower[11];
  uPower[0] = 1.0;
  for (int k = 1; k <= 10; ++k) uPower[k] = uPower[k - 1] * u;
  record.epsilon0 = 84381.448 - 4680.93 * uPower[1] - 1.55 * uPower[2] + 1999.25 * uPower[3] -
                    51.38 * uPower[4] - 249.67 * uPower[5] - 39.05 * uPower[6] +
                    7.12 * uPower[7] + 27.87 * uPower[8] + 5.79 * uPower[9] + 2.45 * uPower[10];
  record.epsilon = record.epsilon0 / 3600.0 + record.del_epsilon;

  record.del_tau = -20.4898 / (3600.0 * record.r);
  record.lamda = record.theta + record.del_psi + record.del_tau;

  const double jc = record.jc;
  record.nu0 = LimitDegrees(280.46061837 + 360.98564736629 * (record.jd - kJ2000) +
                            jc * jc * (0.000387933 - jc / 38710000.0));
  record.nu = record.nu0 + record.del_psi * std::cos(Rad(record.epsilon));

  const double lamdaRad = Rad(record.lamda);
  const double epsilonRad = Rad(record.epsilon);
  const double betaRad = Rad(record.beta);
  record.alpha = LimitDegrees(Deg(std::atan2(
      std::sin(lamdaRad) * std::cos(epsilonRad) - std::tan(betaRad) * std::sin(epsilonRad),
      std::cos(lamdaRad))));
  record.delta = Deg(std::asin(std::sin(betaRad) * std::cos(epsilonRad) +
                               std::cos(betaRad) * std::sin(epsilonRad) * std::sin(lamdaRad)));
}

// From the geocentric sun to the observer's sky: parallax, refraction,
// zenith and azimuth.
void ComputeTopocentricSun(SolarPositionRecord& record) {
  record.h = LimitDegrees(record.nu + record.longitude - record.alpha);
  record.xi = 8.794 / (3600.0 * record.r);

  const double latitudeRad = Rad(record.latitude);
  const double xiRad = Rad(record.xi);
  const double hRad = Rad(record.h);
  const double deltaRad = Rad(record.delta);
  const double u = std::atan(0.99664719 * std::tan(latitudeRad));
  const double x = std::cos(u) + record.elevation * std::cos(latitudeRad) / 6378140.0;
  const double y = 0.99664719 * std::sin(u) + record.elevation * std::sin(latitudeRad) / 6378140.0;
  const double delAlphaRad = std::atan2(-x * std::sin(xiRad) * std::sin(hRad),
                                        std::cos(deltaRad) - x * std::sin(xiRad) * std::cos(hRad));
  record.del_alpha = Deg(delAlphaRad);
  record.delta_prime = Deg(std::atan2((std::sin(deltaRad) - y * std::sin(xiRad)) * std::cos(delAlphaRad),
                                      std::cos(deltaRad) - x * std::sin(xiRad) * std::cos(hRad)));
  record.alpha_prime = record.alpha + record.del_alpha;
  record.h_prime = record.h - record.del_alpha;

  const double deltaPrimeRad = Rad(record.delta_prime);
  const double hPrimeRad = Rad(record.h_prime);
  record.e0 = Deg(std::asin(std::sin(latitudeRad) * std::sin(deltaPrimeRad) +
                            std::cos(latitudeRad) * std::cos(deltaPrimeRad) * std::cos(hPrimeRad)));

  // Refraction only while some part of the sun can still be lifted above
  // the horizon; deeper down the formula has no meaning.
  record.del_e = 0.0;
  if (record.e0 >= -(kSunRadius + record.atmos_refract)) {
    record.del_e = (record.pressure / 1010.0) * (283.0 / (273.0 + record.temperature)) * 1.02 /
                   (60.0 * std::tan(Rad(record.e0 + 10.3 / (record.e0 + 5.11))));
  }
  record.e = record.e0 + record.del_e;

  record.zenith = 90.0 - record.e;
  record.azimuth_astro = LimitDegrees(Deg(std::atan2(
      std::sin(hPrimeRad), std::cos(hPrimeRad) * std::sin(latitudeRad) -
                               std::tan(deltaPrimeRad) * std::cos(latitudeRad))));
  record.azimuth = LimitDegrees(record.azimuth_astro + 180.0);
}

// Angle between the sun's rays and the normal of the tilted surface.
void ComputeIncidence(SolarPositionRecord& record) {
  const double zenithRad = Rad(record.zenith);
  const double slopeRad = Rad(record.slope);
  record.incidence =
      Deg(std::acos(std::cos(zenithRad) * std::cos(slopeRad) +
                    std::sin(slopeRad) * std::sin(zenithRad) *
                        std::cos(Rad(record.azimuth_astro - record.azm_rotation))));
}

// Interpolates a daily value (right ascension or declination) at day
// fraction n from the day before, the day and the day after.
double InterpolateDaily(const double (&daily)[kRiseTransitSetDays], double n) {
  double a = daily[1] - daily[0];
  double b = daily[2] - daily[1];
  // A right ascension that wrapped through 360 between two days.
  if (std::fabs(a) >= 2.0) a = LimitZeroToOne(a);
  if (std::fabs(b) >= 2.0) b = LimitZeroToOne(b);
  return daily[1] + n * (a + b + (b - a) * n) / 2.0;
}

double DayFractionToLocalHours(double dayFraction, double timezone) {
  return 24.0 * LimitZeroToOne(dayFraction + timezone / 24.0);
}

// Equation of time, and sunrise, transit and sunset of the date (the UT
// date: the local date taken at 0 h UT).
void ComputeRiseTransitSet(SolarPositionRecord& record) {
  const double jme = record.jme;
  const double jme2 = jme * jme;
  const double jme3 = jme2 * jme;
  const double jme4 = jme3 * jme;
  const double jme5 = jme4 * jme;
  const double sunMeanLongitude =
      LimitDegrees(280.4664567 + 360007.6982779 * jme + 0.03032028 * jme2 + jme3 / 49931.0 -
                   jme4 / 15300.0 - jme5 / 2000000.0);
  record.eot = LimitMinutes(4.0 * (sunMeanLongitude - 0.0057183 - record.alpha +
                                   record.del_psi * std::cos(Rad(record.epsilon))));

  // A copy, so that the caller's instant stays as computed.
  SolarPositionRecord day = record;
  day.hour = 0;
  day.minute = 0;
  day.second = 0.0;
  day.delta_ut1 = 0.0;
  day.timezone = 0.0;
  day.jd = JulianDay(day.year, day.month, day.day, day.hour, day.minute, day.second,
                     day.delta_ut1, day.timezone);
  ComputeGeocentricSun(day);
  const double nuAtMidnight = day.nu;

  day.delta_t = 0.0;
  day.jd -= 1.0;
  double alphaDaily[kRiseTransitSetDays];
  double deltaDaily[kRiseTransitSetDays];
  for (int k = 0; k < kRiseTransitSetDays; ++k) {
    ComputeGeocentricSun(day);
    alphaDaily[k] = day.alpha;
    deltaDaily[k] = day.delta;
    day.jd += 1.0;
  }

  const double latitudeRad = Rad(record.latitude);
  double dayFraction[kSunEventCount];
  dayFraction[kTransit] = (alphaDaily[1] - record.longitude - nuAtMidnight) / 360.0;
  const double h0Prime = -(kSunRadius + record.atmos_refract);
  const double deltaDayRad = Rad(deltaDaily[1]);
  const double cosH0 = (std::sin(Rad(h0Prime)) - std::sin(latitudeRad) * std::sin(deltaDayRad)) /
                       (std::cos(latitudeRad) * std::cos(deltaDayRad));
  double h0 = kNoRiseOrSet;
  if (std::fabs(cosH0) <= 1.0) h0 = LimitDegrees180(Deg(std::acos(cosH0)));

  if (h0 < 0.0) {  // the sun neither rises nor sets on this date
    record.srha = kNoRiseOrSet;
    record.ssha = kNoRiseOrSet;
    record.sta = kNoRiseOrSet;
    record.suntransit = kNoRiseOrSet;
    record.sunrise = kNoRiseOrSet;
    record.sunset = kNoRiseOrSet;
    return;
  }

  dayFraction[kRise] = LimitZeroToOne(dayFraction[kTransit] - h0 / 360.0);
  dayFraction[kSet] = LimitZeroToOne(dayFraction[kTransit] + h0 / 360.0);
  dayFraction[kTransit] = LimitZeroToOne(dayFraction[kTransit]);

  double deltaPrime[kSunEventCount];
  double hourAnglePrime[kSunEventCount];
  double altitude[kSunEventCount];
  for (int i = 0; i < kSunEventCount; ++i) {
    const double nuAtEvent = nuAtMidnight + 360.985647 * dayFraction[i];
    const double n = dayFraction[i] + record.delta_t / 86400.0;
    const double alphaPrime = InterpolateDaily(alphaDaily, n);
    deltaPrime[i] = InterpolateDaily(deltaDaily, n);
    hourAnglePrime[i] = LimitDegrees180pm(nuAtEvent + record.longitude - alphaPrime);
    altitude[i] = Deg(std::asin(std::sin(latitudeRad) * std::sin(Rad(deltaPrime[i])) +
                                std::cos(latitudeRad) * std::cos(Rad(deltaPrime[i])) *
                                    std::cos(Rad(hourAnglePrime[i]))));
  }

  // Rise and set: one correction step from the approximate time towards
  // the instant at which the altitude reaches h0'.
  const auto riseOrSetFraction = [&](SunEvent event) {
    return dayFraction[event] +
           (altitude[event] - h0Prime) / (360.0 * std::cos(Rad(deltaPrime[event])) *
                                          std::cos(latitudeRad) * std::sin(Rad(hourAnglePrime[event])));
  };
  record.srha = hourAnglePrime[kRise];
  record.ssha = hourAnglePrime[kSet];
  record.sta = altitude[kTransit];
  record.suntransit = DayFractionToLocalHours(
      dayFraction[kTransit] - hourAnglePrime[kTransit] / 360.0, record.timezone);
  record.sunrise = DayFractionToLocalHours(riseOrSetFraction(kRise), record.timezone);
  record.sunset = DayFractionToLocalHours(riseOrSetFraction(kSet), record.timezone);
}

}  // namespace

int32_t ValidateSolarInputs(const SolarPositionRecord& record) {
  if (record.year < -2000 || record.year > 6000) return 1;
  if (record.month < 1 || record.month > 12) return 2;
  if (record.day < 1 || record.day > 31) return 3;
  if (record.hour < 0 || record.hour > 24) return 4;
  if (record.minute < 0 || record.minute > 59) return 5;
  if (record.second < 0.0 || record.second >= 60.0) return 6;
  if (record.pressure < 0.0 || record.pressure > 5000.0) return 12;
  if (record.temperature <= -273.0 || record.temperature > 6000.0) return 13;
  if (record.delta_ut1 <= -1.0 || record.delta_ut1 >= 1.0) return 17;
  if (record.hour == 24 && record.minute > 0) return 5;
  if (record.hour == 24 && record.second > 0.0) return 6;
  if (std::fabs(record.delta_t) > 8000.0) return 7;
  if (std::fabs(record.timezone) > 18.0) return 8;
  if (std::fabs(record.longitude) > 180.0) return 9;
  if (std::fabs(record.latitude) > 90.0) return 10;
  if (std::fabs(record.atmos_refract) > 5.0) return 16;
  if (record.elevation < -6500000.0) return 11;
  if (ComputesIncidence(record.mode)) {
    if (std::fabs(record.slope) > 360.0) return 14;
    if (std::fabs(record.azm_rotation) > 360.0) return 15;
  }
  return 0;
}

int32_t ComputeSolarPosition(SolarPositionRecord& record) {
  const int32_t code = ValidateSolarInputs(record);
  if (code != 0) return code;

  record.jd = JulianDay(record.year, record.month, record.day, record.hour, record.minute,
                        record.second, record.delta_ut1, record.timezone);
  ComputeGeocentricSun(record);
  ComputeTopocentricSun(record);
  if (ComputesIncidence(record.mode)) ComputeIncidence(record);
  if (ComputesRiseTransitSet(record.mode)) ComputeRiseTransitSet(record);
  return 0;
}

}  // namespace zenora::solar
