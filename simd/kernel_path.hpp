#pragma once
// Which implementation of the processor-specific routines a process runs.
// Every kernel set computes the same bits; they differ only in speed.
// "reference" runs the networks residue by residue with the loops in the
// order the arithmetic is defined in; "generic" runs the blocked per-protein
// kernels in portable code that any 64-bit processor builds; "avx2" and
// "avx512" (x86-64) and "neon" (64-bit ARM) run them with those instruction
// sets. This folder is the only place that knows about instruction sets.
#include <cstddef>
#include <string>
#include <string_view>

#include "simd/blocked.hpp"

namespace quorin {

enum class KernelPath { reference, generic, avx2, avx512, neon };

inline constexpr KernelPath kKernelPaths[] = {KernelPath::reference, KernelPath::generic, KernelPath::avx2,
                                              KernelPath::avx512, KernelPath::neon};

// Every routine of one kernel set.
struct KernelSet {
  KernelPath path;
  // Whether this processor (and its operating system) can run the set.
  bool (*offered)();
  const kernels::Kernels& blocked;
  // The logistic of n single-precision values, each bit for bit what
  // logistic() gives for it; y may be x.
  void (*logistic_many)(const float* x, float* y, std::size_t n);
  // The words between p and end, and whether a zero byte stands among them.
  int (*count_words)(const char* p, const char* end, bool& zero_byte);
  // The ceiling of the set's vector width (see simd/blocked.hpp), for the benchmarks.
  long (*peak)(long rounds, float* sink);
};

const char* name_of(KernelPath path);
bool parse_kernel_path(std::string_view name, KernelPath& path);

// Whether this build holds the set and this processor can run it.
bool processor_offers(KernelPath path);
// The fastest path this processor offers.
KernelPath best_kernel_path();

// The routines of a path, which the processor must offer.
const KernelSet& kernel_set(KernelPath path);
// The set in force; the fastest one unless chosen otherwise.
const KernelSet& current_kernel_set();
inline KernelPath kernel_path() { return current_kernel_set().path; }
// Forces a path for the rest of the process; false, and nothing changed,
// when the processor lacks it.
bool select_kernel_path(KernelPath path);

// Applies the environment variable QUORIN_KERNELS (auto or a set's name)
// when it is set. False with a message in error when the value is unknown or
// names a set this processor lacks.
bool select_kernel_path_from_environment(std::string& error);

}  // namespace quorin
