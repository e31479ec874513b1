/*
 * Builds the shared peak loop with 4 float lanes and 6 chains.
 */
#include "bench/peak.hpp"

namespace quorin::bench {
namespace {
#define QUORIN_LANES 4
#define CHAINS 6
#include "bench/peak_body.hpp"
}  // namespace

long peak_loop_generic(long rounds, float* sink) { return peak_rounds(rounds, sink); }

}  // namespace quorin::bench
