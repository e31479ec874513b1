// Blocked kernels for AVX-512: 16 floats a vector, tiles of 4 rows by 5
// vectors (20 sums in registers, 5 of the other operand, one broadcast).
#include "simd/blocked.hpp"

namespace quorin::kernels {
namespace {
#define QUORIN_LANES 16
#include "simd/vectors.hpp"
#include "simd/operator_arithmetic.hpp"
constexpr int TILE_ROWS = 4;
constexpr int DEPTH_CHUNK = 64;
constexpr int TILE_VECTORS = 5;
#include "simd/blocked_body.hpp"
constexpr int PEAK_CHAINS = 14;
#include "simd/peak_body.hpp"
}  // namespace

extern const Kernels kAvx512Kernels;
const Kernels kAvx512Kernels{product, product_step, unit_deltas, peak_rounds};

}  // namespace quorin::kernels
