// The hot loops on one core, on every kernel path the processor offers: the
// register-only ceiling of separate multiplies and adds, the first-stage
// forward and gradient kernels on a protein of median length, the logistic,
// and the per-residue reference loops they replace. Rates use thread CPU
// time, so that other work on the machine does not count against a kernel.
//   build/bench/quorin3_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <random>
#include <vector>

#include "bench/peak.hpp"
#include "input/logistic.hpp"
#include "net/passes.hpp"
#include "net/workers.hpp"

namespace quorin {
namespace {

constexpr int kResidues = 200;  // median chain length of the training sets

std::vector<KernelPath> blocked_paths() {
  std::vector<KernelPath> paths;
  for (KernelPath path : {KernelPath::generic, KernelPath::avx2, KernelPath::avx512, KernelPath::neon})
    if (processor_offers(path)) paths.push_back(path);
  return paths;
}

double peak_of(KernelPath path) {
  static std::map<KernelPath, double> peaks;
  if (!peaks.count(path)) peaks[path] = bench::peak_flops(path);
  return peaks[path];
}

// Operands of the first stage for one protein: window rows, weights and
// hidden error terms of realistic size and range.
struct FirstStage {
  std::vector<float> windows, w, D, g, sums, delta;

  FirstStage()
      : windows((kResidues + 2 * HALFWIN) * kSlotsPerPosition),
        w(NIN * NHID_STORED),
        D(NIN * NHID_STORED),
        g(NIN * NHID_STORED),
        sums(kResidues * NHID_STORED),
        delta(kResidues * NHID_STORED) {
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f), weight(-0.1f, 0.1f), small(-0.01f, 0.01f);
    for (float& x : windows) x = unit(rng);
    for (int j = 0; j < NIN; ++j)
      for (int h = 0; h < NHID; ++h) w[j * NHID_STORED + h] = weight(rng);
    for (int r = 0; r < kResidues; ++r)
      for (int h = 0; h < NHID; ++h) delta[r * NHID_STORED + h] = small(rng);
  }
};

// Multiplies and adds that matter: the hidden units, not the stored padding.
constexpr double kKernelFlops = 2.0 * kResidues * NIN * NHID;

void set_rates(benchmark::State& state, KernelPath path, double flops_per_iteration) {
  const double flops = flops_per_iteration * static_cast<double>(state.iterations());
  state.counters["GFLOPs"] = benchmark::Counter(flops / 1e9, benchmark::Counter::kIsRate);
  state.counters["of_peak"] = benchmark::Counter(100.0 * flops / peak_of(path), benchmark::Counter::kIsRate);
  state.SetLabel(name_of(path));
}

void BM_Peak(benchmark::State& state, KernelPath path) {
  const auto loop = kernel_set(path).peak;
  float sink[64];
  long flops = 0;
  for (auto _ : state) flops += loop(1 << 14, sink);
  state.counters["GFLOPs"] = benchmark::Counter(static_cast<double>(flops) / 1e9, benchmark::Counter::kIsRate);
  state.SetLabel(name_of(path));
}

void BM_Forward(benchmark::State& state, KernelPath path) {
  FirstStage s;
  const kernels::Kernels& k = kernel_set(path).blocked;
  for (auto _ : state) {
    k.product({s.windows.data(), kSlotsPerPosition, 1}, kResidues, NIN, s.w.data(), NHID_STORED, NHID_STORED,
              s.sums.data(), NHID_STORED);
    benchmark::ClobberMemory();
  }
  set_rates(state, path, kKernelFlops);
}

void BM_Gradient(benchmark::State& state, KernelPath path) {
  FirstStage s;
  const kernels::Kernels& k = kernel_set(path).blocked;
  for (auto _ : state) {
    k.product_step({s.windows.data(), 1, kSlotsPerPosition}, NIN, kResidues, s.delta.data(), NHID_STORED,
                   NHID_STORED, s.w.data(), s.D.data(), s.g.data(), NHID_STORED);
    benchmark::ClobberMemory();
  }
  set_rates(state, path, kKernelFlops);
}

void BM_Logistic(benchmark::State& state, KernelPath path) {
  std::vector<float> x(kResidues * NHID), y(x.size());
  std::mt19937 rng(3);
  std::normal_distribution<float> sums(0.0f, 3.0f);
  for (float& v : x) v = sums(rng);
  for (auto _ : state) {
    kernel_set(path).logistic_many(x.data(), y.data(), x.size());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<long>(state.iterations()) * static_cast<long>(x.size()));
  state.SetLabel(name_of(path));
}

// A whole protein through the first-stage training as the runs do it, on one
// thread: forward, error terms, gradient and momentum step.
void BM_TrainFirstStage(benchmark::State& state, KernelPath path) {
  auto ws = Workspace::create();
  std::mt19937 rng(4);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f), weight(-0.1f, 0.1f);
  for (const auto& m : weight_matrices(ws->params))
    for (int k = 0; k < m.count(); ++k) m[k] = weight(rng);
  ws->protein.Len = kResidues;
  for (FeatureKind kind : {FeatureKind::mtx, FeatureKind::freq, FeatureKind::prof, FeatureKind::freqG})
    for (int r = 1; r <= kResidues; ++r)
      for (int c = 0; c < NCOL; ++c) ws->protein.table(kind)[r][c] = unit(rng);
  for (int r = 1; r <= kResidues; ++r) ws->protein.StrA2[r] = "012"[r % 3];
  const KernelPath saved = kernel_path();
  select_kernel_path(path);
  for (auto _ : state) train_first_stage_pass(*ws);
  select_kernel_path(saved);
  set_rates(state, path == KernelPath::reference ? KernelPath::generic : path, 2 * kKernelFlops);
  state.SetLabel(name_of(path));
}

void register_all() {
  for (KernelPath path : blocked_paths()) {
    const std::string name = name_of(path);
    benchmark::RegisterBenchmark(("peak/" + name).c_str(), BM_Peak, path);
    benchmark::RegisterBenchmark(("forward/" + name).c_str(), BM_Forward, path);
    benchmark::RegisterBenchmark(("gradient/" + name).c_str(), BM_Gradient, path);
    benchmark::RegisterBenchmark(("logistic/" + name).c_str(), BM_Logistic, path);
    benchmark::RegisterBenchmark(("train_first_stage/" + name).c_str(), BM_TrainFirstStage, path)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("train_first_stage/reference", BM_TrainFirstStage, KernelPath::reference)
      ->Unit(benchmark::kMillisecond);
}

}  // namespace
}  // namespace quorin

int main(int argc, char** argv) {
  quorin::workers::set_thread_count(1);
  benchmark::Initialize(&argc, argv);
  quorin::register_all();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
