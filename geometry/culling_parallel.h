#ifndef ZENORA_GEOMETRY_CULLING_PARALLEL_H
#define ZENORA_GEOMETRY_CULLING_PARALLEL_H

// The few parallel patterns of the culling builders, on oneTBB or, with
// ZENORA_CULLING_SERIAL, on the calling thread: the GPU libraries link the
// serial build so they need no threading library at run time. Both give the
// same structures: the builders only reduce with exact operations (min, max,
// integer sums) and write disjoint slots.

#include <cstddef>

#if !defined(ZENORA_CULLING_SERIAL)
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/parallel_reduce.h>
#endif

namespace zenora::geom::culling_parallel {

#if defined(ZENORA_CULLING_SERIAL)

template <typename T>
class Range {
 public:
  Range(T begin, T end, std::size_t /*grain*/ = 1) : begin_(begin), end_(end) {}
  T begin() const { return begin_; }
  T end() const { return end_; }

 private:
  T begin_;
  T end_;
};

template <typename First, typename Second>
void Invoke(First&& first, Second&& second) {
  first();
  second();
}

template <typename T, typename Value, typename Body, typename Join>
Value Reduce(const Range<T>& range, Value identity, Body&& body, Join&& /*join*/) {
  return body(range, identity);
}

template <typename T, typename Body>
void For(const Range<T>& range, Body&& body) {
  body(range);
}

#else

template <typename T>
using Range = tbb::blocked_range<T>;

template <typename First, typename Second>
void Invoke(First&& first, Second&& second) {
  tbb::parallel_invoke(first, second);
}

template <typename T, typename Value, typename Body, typename Join>
Value Reduce(const Range<T>& range, Value identity, Body&& body, Join&& join) {
  return tbb::parallel_reduce(range, identity, body, join);
}

template <typename T, typename Body>
void For(const Range<T>& range, Body&& body) {
  tbb::parallel_for(range, body);
}

#endif

}  // namespace zenora::geom::culling_parallel

#endif
