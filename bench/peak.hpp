#pragma once
// The ceiling for the blocked kernels: how many single-precision multiplies
// and adds one core completes per second with the vectors of a kernel path,
// all operands in registers, multiplies and adds as separate instructions
// (as the kernels must issue them).
#include "input/kernel_path.hpp"

namespace quorin::bench {

// Floating-point operations per second of thread CPU time, over about `seconds`.
double peak_flops(KernelPath path, double seconds = 0.3);

// The register-only loop of one instruction set: `rounds` rounds of
// independent multiplies and adds; returns the operations done. Each lives in
// a file built for its instruction set.
long peak_loop_generic(long rounds, float* sink);
long peak_loop_avx2(long rounds, float* sink);
long peak_loop_avx512(long rounds, float* sink);

using PeakLoop = long (*)(long rounds, float* sink);
PeakLoop peak_loop(KernelPath path);

}  // namespace quorin::bench
