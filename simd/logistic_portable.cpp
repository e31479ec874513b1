// The scalar formula for the vector forms to fall back on, and the logistic
// of many values for processors without a vector form: one value at a time.
#include "simd/logistic.hpp"
#include "simd/logistic_kernels.hpp"

namespace quorin::logistic_kernels {

float scalar(float x) { return logistic(x); }

void portable(const float* x, float* y, std::size_t n) {
  for (std::size_t k = 0; k < n; ++k) y[k] = logistic(x[k]);
}

}  // namespace quorin::logistic_kernels
