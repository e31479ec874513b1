// Blocked kernels for 64-bit ARM with Advanced SIMD: 4 floats a vector,
// tiles of 4 rows by 5 vectors (20 sums of the 32 registers, 5 of the other
// operand, one broadcast). Each product is vmulq_f32 and each sum vaddq_f32,
// never the fused or chained multiply-add intrinsics, which would round
// once where the arithmetic rounds twice.
#include <arm_neon.h>

#include "simd/blocked.hpp"

namespace quorin::kernels {
namespace {
#define QUORIN_LANES 4
#include "simd/vectors.hpp"
inline Vf multiply(Vf a, Vf b) { return vmulq_f32(a, b); }
inline Vf add(Vf a, Vf b) { return vaddq_f32(a, b); }
constexpr int TILE_ROWS = 4;
constexpr int DEPTH_CHUNK = 128;
constexpr int TILE_VECTORS = 5;
#include "simd/blocked_body.hpp"
#include "simd/peak_body.hpp"
}  // namespace

extern const Kernels kNeonKernels;
const Kernels kNeonKernels{product, product_step, unit_deltas};
long peak_neon(long rounds, float* sink) { return peak_rounds<Vf, 14>(rounds, sink); }

}  // namespace quorin::kernels
