/*
 * Evaluates the logistic over an array with the chosen path's vector kernel, or value by value
 * where the path has none.
 */
#include "input/logistic.hpp"

#include "input/logistic_kernels.hpp"

namespace quorin {

float logistic_kernels::scalar(float x) { return logistic(x); }

void logistic_many(const float* x, float* y, std::size_t n) { logistic_many(kernel_path(), x, y, n); }

void logistic_many(KernelPath path, const float* x, float* y, std::size_t n) {
  switch (path) {
    case KernelPath::avx512: return logistic_kernels::avx512(x, y, n);
    case KernelPath::avx2: return logistic_kernels::avx2(x, y, n);
    // Both fall to the scalar loop below.
    case KernelPath::generic:
    case KernelPath::reference: break;
  }
  for (std::size_t k = 0; k < n; ++k) y[k] = logistic(x[k]);
}

}  // namespace quorin
