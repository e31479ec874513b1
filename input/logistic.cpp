#include "input/logistic.hpp"

namespace quorin {

void logistic_many(const float* x, float* y, std::size_t n) {
  for (std::size_t k = 0; k < n; ++k) y[k] = logistic(x[k]);
}

}  // namespace quorin
