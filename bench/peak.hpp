#pragma once
// The ceiling for the blocked kernels: how many single-precision multiplies
// and adds the processor completes per second with the vectors of a kernel
// set, all operands in registers, multiplies and adds as separate
// instructions (as the kernels must issue them).
#include "simd/kernel_path.hpp"

namespace quorin::bench {

// One core: operations per second of thread CPU time, the best of `tries`
// runs of about `seconds` each (the best is the one least disturbed).
double peak_flops(KernelPath path, double seconds = 0.1, int tries = 5);
// Every core at once, one thread each: operations per second of wall time
// summed over the threads, the best of `tries` runs.
double all_core_peak_flops(KernelPath path, int cores, double seconds = 0.1, int tries = 5);

}  // namespace quorin::bench
