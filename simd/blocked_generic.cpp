// Blocked kernels for any 64-bit processor, in portable vector code of 4
// floats (SSE2 on x86-64, Advanced SIMD on 64-bit ARM): tiles of 4 rows by 2
// vectors, which fit the 16 registers of the smallest of them.
#include "simd/blocked.hpp"

namespace quorin::kernels {
namespace {
#define QUORIN_LANES 4
#include "simd/vectors.hpp"
#include "simd/operator_arithmetic.hpp"
constexpr int TILE_ROWS = 4;
constexpr int DEPTH_CHUNK = 128;
constexpr int TILE_VECTORS = 2;
#include "simd/blocked_body.hpp"
#include "simd/peak_body.hpp"
}  // namespace

extern const Kernels kGenericKernels;
const Kernels kGenericKernels{product, product_step, unit_deltas};
long peak_generic(long rounds, float* sink) { return peak_rounds<Vf, 7>(rounds, sink); }

}  // namespace quorin::kernels
