#pragma once
#include <cmath>
#include <cstddef>

#include "input/kernel_path.hpp"

namespace quorin {

// Evaluated in double and rounded once to single precision when stored.
inline float logistic(double x) { return static_cast<float>(1.0 / (1.0 + std::exp(-x))); }

// The logistic of n single-precision values, each bit for bit what logistic()
// gives for it; y may be x. Callers that squash whole rows or tables use this.
void logistic_many(const float* x, float* y, std::size_t n);
// The same on a given path, which the processor must offer.
void logistic_many(KernelPath path, const float* x, float* y, std::size_t n);

}  // namespace quorin
