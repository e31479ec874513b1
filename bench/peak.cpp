/*
 * Measures how fast a kernel set's peak loop runs, on one core or on several at once. Both
 * measurements first size the loop with rounds_for, then repeat it and keep the highest rate. The
 * single-core rate divides by the thread's CPU time, the many-core rate by wall time.
 */
#include "bench/peak.hpp"

#include <time.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace quorin::bench {
namespace {

double seconds_of(clockid_t clock) {
  timespec t;
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Rounds of the peak loop that take about `seconds` on this core.
long rounds_for(KernelPath path, double seconds) {
  const auto loop = kernel_set(path).peak;
  float sink[64];
  for (long rounds = 1 << 12;; rounds *= 2) {
    const double start = seconds_of(CLOCK_THREAD_CPUTIME_ID);
    loop(rounds, sink);
    const double took = seconds_of(CLOCK_THREAD_CPUTIME_ID) - start;
    // Doubling stops once a trial fills a quarter of the target, long enough to scale up from. For
    // 0.1 s, a trial of 1048576 rounds taking 0.04 s gives 2621440.
    if (took >= seconds / 4) return static_cast<long>(static_cast<double>(rounds) * seconds / took);
  }
}

}  // namespace

double peak_flops(KernelPath path, double seconds, int tries) {
  const auto loop = kernel_set(path).peak;
  const long rounds = rounds_for(path, seconds);
  float sink[64];
  double best = 0;
  for (int t = 0; t < tries; ++t) {
    const double start = seconds_of(CLOCK_THREAD_CPUTIME_ID);
    const long flops = loop(rounds, sink);
    best = std::max(best, static_cast<double>(flops) / (seconds_of(CLOCK_THREAD_CPUTIME_ID) - start));
  }
  return best;
}

double all_core_peak_flops(KernelPath path, int cores, double seconds, int tries) {
  const auto loop = kernel_set(path).peak;
  const long rounds = rounds_for(path, seconds);
  double best = 0;
  for (int t = 0; t < tries; ++t) {
    // Each thread writes only its own element, and the sum is read after the joins, so no lock is
    // needed.
    std::vector<long> flops(cores);
    std::vector<std::thread> threads;
    const double start = seconds_of(CLOCK_MONOTONIC);
    for (int c = 0; c < cores; ++c)
      threads.emplace_back([&, c] {
        float sink[64];
        flops[c] = loop(rounds, sink);
      });
    for (std::thread& thread : threads) thread.join();
    const double took = seconds_of(CLOCK_MONOTONIC) - start;
    long total = 0;
    for (long f : flops) total += f;
    best = std::max(best, static_cast<double>(total) / took);
  }
  return best;
}

}  // namespace quorin::bench
