/*
 * Builds the shared peak loop with 16 float lanes and 12 chains.
 */
#include "bench/peak.hpp"

namespace quorin::bench {
namespace {
#define QUORIN_LANES 16
#define CHAINS 12
#include "bench/peak_body.hpp"
}  // namespace

long peak_loop_avx512(long rounds, float* sink) { return peak_rounds(rounds, sink); }

}  // namespace quorin::bench
