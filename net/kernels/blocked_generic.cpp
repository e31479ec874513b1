// Blocked kernels for any x86-64 processor (SSE2): 4 floats a vector, tiles
// of 4 rows by 2 vectors.
#include "net/kernels/blocked.hpp"

namespace quorin::kernels {
namespace {
#define QUORIN_LANES 4
constexpr int TILE_ROWS = 4;
constexpr int DEPTH_CHUNK = 128;
constexpr int TILE_VECTORS = 2;
#include "net/kernels/blocked_body.hpp"
}  // namespace

extern const Kernels kGenericKernels;
const Kernels kGenericKernels{product, product_step, unit_deltas};

}  // namespace quorin::kernels
