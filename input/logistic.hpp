#pragma once
#include <cstddef>

#include "simd/kernel_path.hpp"
#include "simd/logistic.hpp"

namespace quorin {

// The logistic of n single-precision values on the kernel set in force, each
// bit for bit what logistic() gives for it; y may be x. Callers that squash
// whole rows or tables use this.
inline void logistic_many(const float* x, float* y, std::size_t n) { current_kernel_set().logistic_many(x, y, n); }

}  // namespace quorin
