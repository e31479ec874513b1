// The ceiling of every kernel set this processor runs, beside the
// processor's name: separate single-precision multiplies and adds with all
// operands in registers, on one core (per CPU second) and on every core at
// once (per wall second), the best of several runs each.
//   build/bench/peak_bench [SET]   (SET: only that set, on every core)
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "bench/peak.hpp"
#include "net/workers.hpp"

namespace {

std::string processor_name() {
  std::ifstream info("/proc/cpuinfo");
  for (std::string line; std::getline(info, line);)
    if (line.rfind("model name", 0) == 0 || line.rfind("Model", 0) == 0) return line.substr(line.find(':') + 2);
  return "unknown processor";
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quorin;
  const int cores = workers::thread_count();
  if (argc > 1) {
    KernelPath path;
    if (!parse_kernel_path(argv[1], path) || !processor_offers(path)) {
      std::fprintf(stderr, "%s: this processor offers no kernel set \"%s\"\n", argv[0], argv[1]);
      return 2;
    }
    std::printf("%.1f\n", bench::all_core_peak_flops(path, cores) / 1e9);
    return 0;
  }
  std::printf("processor: %s, %d cores\n", processor_name().c_str(), cores);
  for (KernelPath path : kKernelPaths) {
    if (path == KernelPath::reference || !processor_offers(path)) continue;
    std::printf("peak %-8s one core %7.1f GFLOP/s, %d cores %7.1f GFLOP/s\n", name_of(path),
                bench::peak_flops(path) / 1e9, cores, bench::all_core_peak_flops(path, cores) / 1e9);
  }
  return 0;
}
