// Per-residue cost of both stages: the paths the runs use and the reference
// loops they must match bit for bit.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>

#include "net/stages.hpp"

namespace quorin {
namespace {

struct Setup {
  std::unique_ptr<Params> params = std::make_unique<Params>();
  std::unique_ptr<Protein> protein = std::make_unique<Protein>();
  std::unique_ptr<Stage1> s1 = std::make_unique<Stage1>();
  std::unique_ptr<Stage2> s2 = std::make_unique<Stage2>();

  Setup() {
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> u(-0.1f, 0.1f), unit(0.0f, 1.0f);
    for (int k = 0; k < NIN * NHID; ++k) (&params->w1[0][0])[k] = u(rng);
    for (int k = 0; k < NHID * NOUT; ++k) (&params->w2[0][0])[k] = u(rng);
    for (int k = 0; k < NIN2 * NHID2; ++k) (&params->v1[0][0])[k] = u(rng);
    for (int k = 0; k < NHID2 * NOUT; ++k) (&params->v2[0][0])[k] = u(rng);
    protein->Len = 200;
    for (FeatureKind kind : {FeatureKind::mtx, FeatureKind::freq, FeatureKind::prof, FeatureKind::freqG})
      for (int r = 1; r <= 200; ++r)
        for (int c = 0; c < NCOL; ++c) protein->table(kind)[r][c] = unit(rng);
    for (int r = 1; r <= 200; ++r) {
      protein->StrA2[r] = '1';
      for (int k = 0; k < 3; ++k) protein->nout[r][k] = unit(rng);
    }
    FeedNet(*s1, *protein, 100);
    FeedNet1(*s2, *protein, 100);
  }
};

template <void (*Forward)(Stage1&, const Params&)>
void BM_Netout(benchmark::State& state) {
  Setup s;
  for (auto _ : state) {
    Forward(*s.s1, *s.params);
    benchmark::DoNotOptimize(s.s1->out);
  }
}
BENCHMARK(BM_Netout<Netout>)->Name("Netout");
BENCHMARK(BM_Netout<reference::Netout>)->Name("Netout/reference");

template <void (*Train)(const Stage1&, Params&)>
void BM_trainNet(benchmark::State& state) {
  Setup s;
  Netout(*s.s1, *s.params);
  for (auto _ : state) {
    Train(*s.s1, *s.params);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_trainNet<trainNet>)->Name("trainNet");
BENCHMARK(BM_trainNet<reference::trainNet>)->Name("trainNet/reference");

void BM_changeWgt(benchmark::State& state) {
  Setup s;
  for (auto _ : state) {
    changeWgt(*s.params);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_changeWgt)->Name("changeWgt");

template <void (*Forward)(Stage2&, const Params&)>
void BM_Netout1(benchmark::State& state) {
  Setup s;
  for (auto _ : state) {
    Forward(*s.s2, *s.params);
    benchmark::DoNotOptimize(s.s2->mout);
  }
}
BENCHMARK(BM_Netout1<Netout1>)->Name("Netout1");
BENCHMARK(BM_Netout1<reference::Netout1>)->Name("Netout1/reference");

}  // namespace
}  // namespace quorin
