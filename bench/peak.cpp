#include "bench/peak.hpp"

#include <time.h>

namespace quorin::bench {
namespace {

double thread_seconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

}  // namespace

PeakLoop peak_loop(KernelPath path) {
  switch (path) {
    case KernelPath::avx512: return peak_loop_avx512;
    case KernelPath::avx2: return peak_loop_avx2;
    case KernelPath::generic:
    case KernelPath::reference: break;
  }
  return peak_loop_generic;
}

double peak_flops(KernelPath path, double seconds) {
  const PeakLoop loop = peak_loop(path);
  float sink[16];
  long rounds = 1 << 16;
  for (;;) {
    const double start = thread_seconds();
    const long flops = loop(rounds, sink);
    const double took = thread_seconds() - start;
    if (took >= seconds) return static_cast<double>(flops) / took;
    rounds *= 2;
  }
}

}  // namespace quorin::bench
