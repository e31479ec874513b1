// Blocked kernels for AVX2: 8 floats a vector, tiles of 6 rows by 2 vectors
// (the 16 vector registers hold 12 sums, the two vectors of the other
// operand, a broadcast and a product). Against tiles of 4 rows the gradient
// took 3 to 5 % less time per processor second (quorin3_bench and
// quorin6_bench, alternating runs).
#include "simd/blocked.hpp"

namespace quorin::kernels {
namespace {
#define QUORIN_LANES 8
#include "simd/vectors.hpp"
#include "simd/operator_arithmetic.hpp"
constexpr int TILE_ROWS = 6;
constexpr int DEPTH_CHUNK = 128;
constexpr int TILE_VECTORS = 2;
#include "simd/blocked_body.hpp"
#include "simd/peak_body.hpp"
}  // namespace

extern const Kernels kAvx2Kernels;
const Kernels kAvx2Kernels{product, product_step, unit_deltas};
long peak_avx2(long rounds, float* sink) { return peak_rounds<Vf, 7>(rounds, sink); }

}  // namespace quorin::kernels
