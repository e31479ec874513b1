// The one table of kernel sets and the choice among them. Only the sets of
// the processor family this is built for are in the table; the portable ones
// are in every build.
#include "simd/kernel_path.hpp"

#include <atomic>
#include <cstdlib>
#include <iterator>

#include "simd/logistic_kernels.hpp"
#include "simd/words.hpp"

#if defined(__aarch64__) && defined(__linux__)
#include <sys/auxv.h>
#endif

namespace quorin {
namespace kernels {
extern const Kernels kGenericKernels;
#if defined(__x86_64__)
extern const Kernels kAvx2Kernels, kAvx512Kernels;
#elif defined(__aarch64__)
extern const Kernels kNeonKernels;
#endif
}  // namespace kernels

namespace {

bool always() { return true; }

#if defined(__x86_64__)
bool has_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
bool has_avx512() {
  // The kernels use the foundation plus the 64-bit integer conversions (DQ)
  // and the 128/256-bit forms (VL); every processor with AVX-512 since the
  // first server parts has all of them.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
         __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512bw");
}
constexpr auto kWords = word_kernels::sse2;  // SSE2 is part of every x86-64 processor
// The ceiling of a vector width is measured with every register the
// processor has: on some processors 16 registers hold too few chains to keep
// every unit busy, AVX-512's 32 hold enough at every width.
long peak_4_lanes(long rounds, float* sink) {
  return has_avx512() ? kernels::peak_avx512_registers_4_lanes(rounds, sink) : kernels::peak_generic(rounds, sink);
}
long peak_8_lanes(long rounds, float* sink) {
  return has_avx512() ? kernels::peak_avx512_registers_8_lanes(rounds, sink) : kernels::peak_avx2(rounds, sink);
}
#else
constexpr auto kWords = word_kernels::portable;
constexpr auto peak_4_lanes = kernels::peak_generic;
#endif

#if defined(__aarch64__)
bool has_neon() {
#if defined(__linux__)
  return (getauxval(AT_HWCAP) & HWCAP_ASIMD) != 0;
#else
  return true;  // Advanced SIMD is part of the base architecture
#endif
}
#endif

// Fastest last: the best offered set is the last one the processor can run.
const KernelSet kSets[] = {
    {KernelPath::reference, always, kernels::kGenericKernels, logistic_kernels::portable, word_kernels::portable,
     peak_4_lanes},
    {KernelPath::generic, always, kernels::kGenericKernels, logistic_kernels::portable, kWords, peak_4_lanes},
#if defined(__x86_64__)
    {KernelPath::avx2, has_avx2, kernels::kAvx2Kernels, logistic_kernels::avx2, kWords, peak_8_lanes},
    {KernelPath::avx512, has_avx512, kernels::kAvx512Kernels, logistic_kernels::avx512, kWords,
     kernels::peak_avx512},
#elif defined(__aarch64__)
    // The logistic stays scalar: a vector form must be proved on all 2^32
    // inputs on the processor itself before it may stand in for the formula.
    {KernelPath::neon, has_neon, kernels::kNeonKernels, logistic_kernels::portable, kWords, kernels::peak_neon},
#endif
};

// Every name QUORIN_KERNELS knows, also of sets other processors run.
struct PathName {
  KernelPath path;
  const char* name;
};
constexpr PathName kNames[] = {{KernelPath::avx512, "avx512"},
                               {KernelPath::avx2, "avx2"},
                               {KernelPath::neon, "neon"},
                               {KernelPath::generic, "generic"},
                               {KernelPath::reference, "reference"}};

const KernelSet* find(KernelPath path) {
  for (const KernelSet& set : kSets)
    if (set.path == path) return &set;
  return nullptr;
}

std::atomic<const KernelSet*>& current() {
  static std::atomic<const KernelSet*> set{&kernel_set(best_kernel_path())};
  return set;
}

}  // namespace

const char* name_of(KernelPath path) {
  for (const PathName& n : kNames)
    if (n.path == path) return n.name;
  return "?";
}

bool parse_kernel_path(std::string_view name, KernelPath& path) {
  for (const PathName& n : kNames)
    if (name == n.name) {
      path = n.path;
      return true;
    }
  return false;
}

bool processor_offers(KernelPath path) {
  const KernelSet* set = find(path);
  return set != nullptr && set->offered();
}

KernelPath best_kernel_path() {
  KernelPath best = KernelPath::generic;
  for (const KernelSet& set : kSets)
    if (set.path != KernelPath::reference && set.offered()) best = set.path;
  return best;
}

const KernelSet& kernel_set(KernelPath path) {
  const KernelSet* set = find(path);
  return set != nullptr ? *set : kSets[1];
}

const KernelSet& current_kernel_set() { return *current().load(std::memory_order_relaxed); }

bool select_kernel_path(KernelPath path) {
  if (!processor_offers(path)) return false;
  current().store(&kernel_set(path), std::memory_order_relaxed);
  return true;
}

bool select_kernel_path_from_environment(std::string& error) {
  const char* value = std::getenv("QUORIN_KERNELS");
  if (value == nullptr || *value == '\0' || std::string_view(value) == "auto") return true;
  KernelPath path;
  if (!parse_kernel_path(value, path)) {
    error = "QUORIN_KERNELS must be auto";
    for (const PathName& n : kNames) error.append(&n == std::end(kNames) - 1 ? " or " : ", ").append(n.name);
    error.append(", got \"").append(value).append("\"");
    return false;
  }
  if (!select_kernel_path(path)) {
    error = std::string("QUORIN_KERNELS=") + value + ": this processor does not offer " + value;
    return false;
  }
  return true;
}

}  // namespace quorin
