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
#include "simd/peak_body.hpp"
}  // namespace

extern const Kernels kAvx512Kernels;
const Kernels kAvx512Kernels{product, product_step, unit_deltas};
long peak_avx512(long rounds, float* sink) { return peak_rounds<Vf, 14>(rounds, sink); }

typedef float V4 __attribute__((vector_size(16)));
typedef float V8 __attribute__((vector_size(32)));
long peak_avx512_registers_4_lanes(long rounds, float* sink) { return peak_rounds<V4, 12>(rounds, sink); }
long peak_avx512_registers_8_lanes(long rounds, float* sink) { return peak_rounds<V8, 12>(rounds, sink); }

}  // namespace quorin::kernels
