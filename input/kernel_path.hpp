#pragma once
// Which implementation of the hot loops a process runs. Every path computes
// the same bits; they differ only in speed. "reference" runs the networks
// residue by residue with the loops in the order the arithmetic is defined
// in; "generic" runs the blocked per-protein kernels in portable x86-64 code;
// "avx2" and "avx512" run them with those instruction sets.
#include <string>
#include <string_view>

namespace quorin {

enum class KernelPath { reference, generic, avx2, avx512 };

inline constexpr KernelPath kKernelPaths[] = {KernelPath::reference, KernelPath::generic,
                                              KernelPath::avx2, KernelPath::avx512};

const char* name_of(KernelPath path);
bool parse_kernel_path(std::string_view name, KernelPath& path);

// Whether this processor (and its operating system) can run the path.
bool processor_offers(KernelPath path);
// The fastest path this processor offers.
KernelPath best_kernel_path();

// The path in force; the fastest one unless chosen otherwise.
KernelPath kernel_path();
// Forces a path for the rest of the process; false, and nothing changed,
// when the processor lacks it.
bool select_kernel_path(KernelPath path);

// Applies the environment variable QUORIN_KERNELS (auto, avx512, avx2,
// generic or reference) when it is set. False with a message in error when
// the value is unknown or names a path this processor lacks.
bool select_kernel_path_from_environment(std::string& error);

}  // namespace quorin
