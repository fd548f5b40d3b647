#ifndef ZENORA_RAY_TRIANGLE_H
#define ZENORA_RAY_TRIANGLE_H

// Every geometric building block shared by the CPU library and the GPU
// kernels, by topic:
//   <zenora/geom_types.h>           Vec3, the triangle soup's arrays
//   <zenora/geom_point_2d.h>        planar point-in-triangle tests (the grid's judgement)
//   <zenora/geom_triangle_frame.h>  the triangle's own frame, the exact crossing test
//   <zenora/geom_ray_tests.h>       a sample's ray toward the sun, the hit-face search
//   <zenora/geom_plane.h>           projection onto and clipping at a horizontal plane
//
// Everything here is a pure function: no state, no allocation, no exceptions,
// no containers, and only math calls that exist on host and device. The CPU
// exports and the kernels call exactly these, loops over a soup included, so
// both run the same sequence of operations. The tests compare against zero,
// so the order of every floating-point operation is deliberate: do not
// reassociate, do not replace a multiplication by a reciprocal with a
// division, and build host code without contraction (-ffp-contract=off).
// Under nvcc, -fmad=false keeps products unfused; the device's acos, sin and
// cos may still differ from the host's in the last bit, so real-GPU results
// can differ from the CPU's only within rounding distance of a decision.

#include <zenora/geom_plane.h>
#include <zenora/geom_point_2d.h>
#include <zenora/geom_ray_tests.h>
#include <zenora/geom_triangle_frame.h>
#include <zenora/geom_types.h>
#include <zenora/host_device.h>

#endif
