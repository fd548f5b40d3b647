#ifndef ZENORA_GEOM_TRIANGLE_FRAME_H
#define ZENORA_GEOM_TRIANGLE_FRAME_H

// The triangle's own frame (V1 at the origin, the triangle in the x-y plane)
// and the exact segment-crossing test made in it.
// The order of operations is part of the result: see <zenora/ray_triangle.h>.

#include <cmath>

#include <zenora/geom_point_2d.h>
#include <zenora/geom_types.h>
#include <zenora/host_device.h>

namespace zenora::geom {

// 2*pi as a literal so host and device use the same bits.
constexpr double kTwoPi = 6.283185307179586;

// Polar angle of (a, b) in [0, 2pi); NaN for (0, 0).
// Normalised by multiplying with the reciprocal of the length, never by a
// division, because the callers' zero tests depend on those exact bits.
ZENORA_HD inline double PolarAngle(double a, double b) {
  const double length = sqrt(a * a + b * b);
  const double reciprocal = 1.0 / length;
  // One acos for both half-planes: with errno, the compiler may not reuse
  // the first call, and it is the costly part of the frame.
  const double theta = acos(a * reciprocal);
  return (b * reciprocal < 0) ? kTwoPi - theta : theta;
}

// Turns (a, b) back by phi: (cos(theta - phi) r, sin(theta - phi) r); (0,0) when r == 0.
// The exact zero test keeps the origin at the origin instead of NaN.
ZENORA_HD inline void TurnBack(double a, double b, double phi, double* outA, double* outB) {
  const double length = sqrt(a * a + b * b);
  if (length == 0) {
    *outA = 0;
    *outB = 0;
    return;
  }
  const double theta = PolarAngle(a, b);
  *outA = cos(theta - phi) * length;
  *outB = sin(theta - phi) * length;
}

// Rotates (x, y, z) in place by alpha, beta; returns gamma.
// The result is (x'', t, 0): turning (y', z') back by its own angle gives
// exactly (t, 0), so it is written directly.
ZENORA_HD inline double RotateToTriangleFrame(double alpha, double beta, double* x, double* y,
                                              double* z) {
  double turnedX = 0;
  double turnedY = 0;
  TurnBack(*x, *y, alpha, &turnedX, &turnedY);
  double frameX = 0;
  double turnedZ = 0;
  TurnBack(turnedX, *z, beta, &frameX, &turnedZ);
  // NaN when (y', z') is (0, 0): a collinear third vertex leaves no roll.
  const double gamma = PolarAngle(turnedY, turnedZ);
  const double radius = sqrt(turnedY * turnedY + turnedZ * turnedZ);
  *x = frameX;
  *y = (radius == 0) ? 0.0 : radius;
  *z = 0;
  return gamma;
}

// The rotation taking V1 to the origin, V1->V2 onto +x and V3 into the x-y
// plane with y >= 0. v2x is O (V2's frame x; its frame y is 0), (v3x, v3y) V3.
struct TriangleFrame {
  Vec3 origin;
  double alpha, beta, gamma;
  double v2x;
  double v3x, v3y;
};

ZENORA_HD inline TriangleFrame MakeTriangleFrame(Vec3 v1, Vec3 v2, Vec3 v3) {
  const Vec3 edge12 = {v2.x - v1.x, v2.y - v1.y, v2.z - v1.z};
  const Vec3 edge13 = {v3.x - v1.x, v3.y - v1.y, v3.z - v1.z};
  const double horizontal = sqrt(edge12.x * edge12.x + edge12.y * edge12.y);
  const double length = sqrt(horizontal * horizontal + edge12.z * edge12.z);
  // A vertical first edge has no azimuth; any azimuth gives a valid frame, and
  // 0 keeps the frame finite so a wall blocks whatever its vertex order. A
  // zero-length first edge, or a third vertex on the same vertical line (no
  // area), keeps its NaN and never reports inside.
  const bool verticalFirstEdge = horizontal == 0 && length != 0 &&
                                 (edge13.x != 0 || edge13.y != 0);
  const double alpha = verticalFirstEdge ? 0.0 : PolarAngle(edge12.x, edge12.y);
  const double beta = PolarAngle(horizontal, edge12.z);
  double x3 = edge13.x;
  double y3 = edge13.y;
  double z3 = edge13.z;
  const double gamma = RotateToTriangleFrame(alpha, beta, &x3, &y3, &z3);
  TriangleFrame frame;
  frame.origin = v1;
  frame.alpha = alpha;
  frame.beta = beta;
  frame.gamma = gamma;
  frame.v2x = length;
  frame.v3x = x3;
  frame.v3y = y3;
  return frame;
}

// Brings a world point into the triangle frame: shift, then three turns,
// each with its own zero test.
ZENORA_HD inline Vec3 ToTriangleFrame(const TriangleFrame& frame, Vec3 q) {
  const double qx = q.x - frame.origin.x;
  const double qy = q.y - frame.origin.y;
  const double qz = q.z - frame.origin.z;
  double x1 = 0;
  double y1 = 0;
  TurnBack(qx, qy, frame.alpha, &x1, &y1);
  double x2 = 0;
  double z1 = 0;
  TurnBack(x1, qz, frame.beta, &x2, &z1);
  double y2 = 0;
  double z2 = 0;
  TurnBack(y1, z1, frame.gamma, &y2, &z2);
  return Vec3{x2, y2, z2};
}

// 1 when the segment A-B (frame coordinates) crosses the triangle; fraction out.
// The fraction is measured from A. A segment moving away from the plane or
// parallel to it gives fraction 1.0 and 0. The fraction exceeds 1 when the
// crossing lies beyond B; every caller's limit rejects that.
ZENORA_HD inline unsigned char JudgeSegmentCrossTriangle(Vec3 a, Vec3 b, double v2x, double v2y,
                                                         double v3x, double v3y,
                                                         double* fraction) {
  if ((a.z > 0 && b.z > a.z) || (a.z < 0 && b.z < a.z) || (a.z - b.z == 0)) {
    *fraction = 1.0;
    return 0;
  }
  const double crossFraction = fabs(a.z) / fabs(a.z - b.z);
  const double crossX = (b.x > a.x) ? a.x + fabs(a.x - b.x) * crossFraction
                                    : a.x - fabs(a.x - b.x) * crossFraction;
  const double crossY = (b.y > a.y) ? a.y + fabs(a.y - b.y) * crossFraction
                                    : a.y - fabs(a.y - b.y) * crossFraction;
  *fraction = crossFraction;
  const bool inside = JudgeOriginInTriangle2D(0 - crossX, 0 - crossY, v2x - crossX,
                                              v2y - crossY, v3x - crossX, v3y - crossY);
  return inside ? 1 : 0;
}

}  // namespace zenora::geom

#endif
