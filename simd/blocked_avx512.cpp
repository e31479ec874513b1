// Blocked kernels for AVX-512: 16 floats a vector, tiles of 6 rows by 4
// vectors (24 sums of the 32 registers, 4 of the other operand, one
// broadcast), the summed index in chunks of 96: a chunk of the other operand
// (24 KB) and of the strided one stay in a 32 KB first-level cache.
#include "simd/blocked.hpp"

namespace quorin::kernels {
namespace {
#define QUORIN_LANES 16
#include "simd/vectors.hpp"
#include "simd/operator_arithmetic.hpp"
constexpr int TILE_ROWS = 6;
constexpr int DEPTH_CHUNK = 96;
constexpr int TILE_VECTORS = 4;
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
