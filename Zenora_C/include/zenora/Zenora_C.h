#ifndef ZENORA_ZENORA_C_H
#define ZENORA_ZENORA_C_H

/* Zenora_C: sun position, sun-vector helpers, sunshine judges and sums, and
 * value-to-colour ramps. Plain C interface; no function allocates, keeps
 * state, keeps a pointer after it returns, reports errors or tests its
 * pointers (they must designate valid caller-owned memory). Every function
 * is safe to call from any thread as long as concurrent calls do not write
 * the same memory. */

#include <stdint.h>

#include <zenora/zenora_export.h>

ZENORA_EXTERN_C_BEGIN

/* ---- Sun position --------------------------------------------------------- */

/* Computes the sun's topocentric zenith and azimuth (NREL Solar Position
 * Algorithm) for a site at sea level, with fixed atmosphere: pressure 820 mbar,
 * temperature 11 C, refraction at the horizon 0.5667 deg, TT-UT1 67 s,
 * UT1-UTC 0. Writes *zenith and *azimuth when the date, time and site are
 * valid; otherwise (month 13, second 60, hour 24 with a non-zero minute or
 * second, |timezone| > 18, |latitude| > 90, |longitude| > 180, year outside
 * -2000..6000, ...) leaves both targets untouched. Pre-fill the targets with
 * a value that cannot be an angle to tell the two apart. Hour 24:00:00 is
 * 0:00 of the next day; any day 1..31 is accepted (February 30 = March 2).
 * The zenith is not clamped: it exceeds 90 when the sun is below the horizon.
 * NaN arguments pass validation and yield NaN angles. Always returns 0. */
ZENORA_API int32_t SunZenithAndAzimuth(
    int32_t year,      /* calendar year, -2000..6000 */
    int32_t month,     /* 1 = January .. 12 */
    int32_t day,       /* day of month, 1..31 */
    int32_t hour,      /* local hour, 0..24 */
    int32_t minute,    /* local minute, 0..59 */
    int32_t second,    /* local second, whole seconds, 0..59 */
    double timezone,   /* hours east of Greenwich (west negative), -18..18 */
    double latitude,   /* degrees, north positive, -90..90 */
    double longitude,  /* degrees, east positive, -180..180 */
    double* zenith,    /* receives the zenith angle in degrees */
    double* azimuth);  /* receives the azimuth in degrees east of north, [0, 360) */

/* Returns the time zone of a meridian: 0 - longitude/15 hours (120 gives -8,
 * -75 gives 5, 0 gives +0). Note the reversed sign. */
ZENORA_API double UTC_Offset(
    double longitude); /* degrees, east positive */

/* Reverses a vector in place (each component c becomes 0 - c, so a zero
 * becomes +0) and returns 1 when the new z is greater than 0, else 0.
 * Given the direction in which sunlight travels, it leaves the direction
 * towards the sun and answers whether the sun is above the horizon. */
ZENORA_API int32_t SunVector(
    double* x,  /* x component, updated in place */
    double* y,  /* y component, updated in place */
    double* z); /* z component (up), updated in place */

/* Places a virtual sun: with P the point and V the vector on entry,
 * P becomes P + distance*V and V becomes 0 - 2*distance*V. The entry point
 * then lies at parameter 0.5 of the segment P + t*V, 0 <= t <= 1. */
ZENORA_API void SunPositionAndVector(
    double distance, /* distance factor d; the sun is d*|V| from the point */
    double* pointX,  /* point x, updated in place */
    double* pointY,  /* point y, updated in place */
    double* pointZ,  /* point z, updated in place */
    double* vectorX, /* vector x (towards the sun on entry), updated in place */
    double* vectorY, /* vector y, updated in place */
    double* vectorZ);/* vector z, updated in place */

/* ---- Sunshine judges and sums -------------------------------------------- */

/* Adds step to totals[index] once when the face identifier index + offset
 * (32-bit, wrapping) occurs among ids[0..count-1]; a repeated identifier
 * still adds once. count <= 0 changes nothing. */
ZENORA_API void MeshFaceCenterSunshineJudge(
    double* totals,     /* running totals, one per face; only totals[index] is touched */
    double step,        /* length of the time step, unit of the totals */
    int32_t index,      /* face position in totals */
    int32_t offset,     /* shift from totals positions to list identifiers */
    const int32_t* ids, /* identifiers seen lit in this step (e.g. first-hit faces), count entries */
    int32_t count);     /* entries in ids */

/* Adds step to totals[index] once when any of ownIds[0..ownCount-1] occurs
 * among ids[0..count-1], however many values the lists share. A length
 * <= 0 on either side changes nothing. */
ZENORA_API void MeshVerticesSunshineJudge(
    double* totals,        /* running totals, one per vertex; only totals[index] is touched */
    double step,           /* length of the time step, unit of the totals */
    int32_t index,         /* vertex position in totals */
    const int32_t* ownIds, /* identifiers tied to the vertex (e.g. its faces), ownCount entries */
    int32_t ownCount,      /* entries in ownIds */
    const int32_t* ids,    /* identifiers seen lit in this step, count entries */
    int32_t count);        /* entries in ids */

/* Subtracts step from totals[index] when a hit at parameter t of the ray
 * S + u*V (the sample at u = 0.5, as SunPositionAndVector builds it) lies
 * before the sample, t < 0.5, and farther from it than limit*1000. Hits at
 * or beyond the sample, NaN t and NaN distances change nothing. */
ZENORA_API void PointsSunshineJudge(
    double* totals, /* running totals, one per point; only totals[index] is touched */
    double step,    /* length of the time step, unit of the totals */
    int32_t index,  /* point position in totals */
    double t,       /* ray parameter of the hit, 0 at the sun, 1.0 when nothing was hit */
    double vx,      /* ray vector x */
    double vy,      /* ray vector y */
    double vz,      /* ray vector z */
    double limit);  /* hits within limit*1000 of the sample are ignored */

/* values[index] = values[index] + value, 32-bit two's-complement (wrapping). */
ZENORA_API void SimplyValuesAdditionsResultInt(
    int32_t value,    /* amount to add */
    int32_t index,    /* element to update */
    int32_t* values); /* caller's array; only values[index] is touched */

/* values[index] = value + values[index]. */
ZENORA_API void SimplyValuesAdditionsResultDouble(
    double value,    /* amount to add */
    int32_t index,   /* element to update */
    double* values); /* caller's array; only values[index] is touched */

/* ---- Colours --------------------------------------------------------------- */

/* Maps value to a colour on a five-stop ramp: the value is clamped between
 * the bounds (their order does not matter; equal bounds mean 0 and 1, so
 * the value is read as a fraction) and interpolated linearly between stops;
 * channels are truncated to 0..255. Ramp 0: slate blue to near white;
 * 1: dark blue, violet, dark red, orange, pale yellow; any other value:
 * red, yellow, grey-green, steel blue. When the fraction is not a number
 * (NaN value, NaN bound, both bounds infinite, value infinite on an
 * infinite bound) the colour is the ramp's first stop, the colour of the
 * lower bound: an undefined value never shows as sunshine. */
ZENORA_API void NumberToRGB(
    double value,       /* the value to map */
    double firstBound,  /* one end of the range */
    double secondBound, /* the other end of the range */
    int32_t ramp,       /* 0 = ramp A, 1 = ramp B, any other value = ramp C */
    int32_t* red,       /* receives red, 0..255 */
    int32_t* green,     /* receives green, 0..255 */
    int32_t* blue);     /* receives blue, 0..255 */

/* NumberToRGB for values[0..count-1] with the same bounds and ramp, into
 * red[i], green[i], blue[i]. count <= 0 does nothing. */
ZENORA_API void NumbersToRGB(
    const double* values, /* the values, count entries */
    int32_t count,        /* number of values */
    double firstBound,    /* one end of the range */
    double secondBound,   /* the other end of the range */
    int32_t ramp,         /* 0 = ramp A, 1 = ramp B, any other value = ramp C */
    int32_t* red,         /* receives red, count entries */
    int32_t* green,       /* receives green, count entries */
    int32_t* blue);       /* receives blue, count entries */

ZENORA_EXTERN_C_END

#endif
