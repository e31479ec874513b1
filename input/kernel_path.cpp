/*
 * Keeps the process-wide choice of kernel path and checks it against the processor. The choice
 * starts as the best path on offer and changes only through select_kernel_path, which the
 * environment setting also goes through after its name is parsed. A refused name or path leaves
 * the choice as it was.
 */
#include "input/kernel_path.hpp"

#include <atomic>
#include <cstdlib>

namespace quorin {
namespace {

struct PathName {
  KernelPath path;
  const char* name;
};
constexpr PathName kNames[] = {{KernelPath::reference, "reference"},
                               {KernelPath::generic, "generic"},
                               {KernelPath::avx2, "avx2"},
                               {KernelPath::avx512, "avx512"}};

bool has_avx512() {
  // The kernels use the foundation plus the 64-bit integer conversions (DQ)
  // and the 128/256-bit forms (VL); every processor with AVX-512 since the
  // first server parts has all of them.
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
         __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512bw");
}

std::atomic<KernelPath>& current() {
  // Set on first use, once even when several threads arrive together.
  static std::atomic<KernelPath> path{best_kernel_path()};
  return path;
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
  // Fills in the processor data that __builtin_cpu_supports reads, which matters if this runs
  // before static constructors have.
  __builtin_cpu_init();
  switch (path) {
    case KernelPath::reference:
    case KernelPath::generic: return true;
    case KernelPath::avx2: return __builtin_cpu_supports("avx2");
    case KernelPath::avx512: return has_avx512();
  }
  return false;
}

KernelPath best_kernel_path() {
  // Fastest first, so the first match wins; reference is never picked by itself.
  for (KernelPath path : {KernelPath::avx512, KernelPath::avx2})
    if (processor_offers(path)) return path;
  return KernelPath::generic;
}

// Relaxed order is enough because the path is a lone value that publishes no other data.
KernelPath kernel_path() { return current().load(std::memory_order_relaxed); }

bool select_kernel_path(KernelPath path) {
  if (!processor_offers(path)) return false;
  current().store(path, std::memory_order_relaxed);
  return true;
}

bool select_kernel_path_from_environment(std::string& error) {
  const char* value = std::getenv("QUORIN_KERNELS");
  // Unset, empty and "auto" keep the path in force: after an earlier select of generic, "auto"
  // leaves generic and does not return to the best one.
  if (value == nullptr || *value == '\0' || std::string_view(value) == "auto") return true;
  KernelPath path;
  if (!parse_kernel_path(value, path)) {
    error = std::string("QUORIN_KERNELS must be auto, avx512, avx2, generic or reference, got \"") +
            value + "\"";
    return false;
  }
  if (!select_kernel_path(path)) {
    error = std::string("QUORIN_KERNELS=") + value + ": this processor does not offer " + value;
    return false;
  }
  return true;
}

}  // namespace quorin
