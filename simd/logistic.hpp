#pragma once
// The logistic function as every reader and network unit uses it.
#include <cmath>

namespace quorin {

// Evaluated in double and rounded once to single precision when stored.
inline float logistic(double x) { return static_cast<float>(1.0 / (1.0 + std::exp(-x))); }

}  // namespace quorin
