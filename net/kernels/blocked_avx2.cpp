// Blocked kernels for AVX2: 8 floats a vector, tiles of 4 rows by 2 vectors
// (the 16 vector registers hold 8 sums, the operands and the products).
#include "net/kernels/blocked.hpp"

namespace quorin::kernels {
namespace {
#define QUORIN_LANES 8
constexpr int TILE_ROWS = 4;
constexpr int DEPTH_CHUNK = 128;
constexpr int TILE_VECTORS = 2;
#include "net/kernels/blocked_body.hpp"
}  // namespace

extern const Kernels kAvx2Kernels;
const Kernels kAvx2Kernels{product, product_step, unit_deltas};

}  // namespace quorin::kernels
