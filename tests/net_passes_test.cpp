// The whole-protein passes on every blocked kernel path and thread count,
// against the reference path that runs residue by residue: the weights,
// momenta, accumulators and every output must agree byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "net/passes.hpp"
#include "net/workers.hpp"
#include "simd/kernel_path.hpp"

namespace quorin {
namespace {

class PathScope {
 public:
  PathScope() : path_(kernel_path()), threads_(workers::thread_count()) {}
  ~PathScope() {
    select_kernel_path(path_);
    workers::set_thread_count(threads_);
  }

 private:
  KernelPath path_;
  int threads_;
};

// Realistic weights and momenta, a protein of len residues whose table values
// lie in (0, 1) as the readers leave them, labels of all three classes and
// some residues without one.
WorkspacePtr workspace(int len, unsigned seed) {
  auto ws = Workspace::create();
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> weight(-0.1f, 0.1f), unit(0.0f, 1.0f), step(-0.001f, 0.001f);
  for (const auto& m : weight_matrices(ws->params))
    for (int k = 0; k < m.count(); ++k) m[k] = weight(rng);
  for (int j = 0; j < NIN; ++j)
    for (int h = 0; h < NHID; ++h) ws->params.Dw1[j][h] = step(rng);
  for (int j = 0; j < NIN2; ++j)
    for (int h = 0; h < NHID2; ++h) ws->params.Dv1[j][h] = step(rng);
  Protein& p = ws->protein;
  p.Len = len;
  for (FeatureKind kind : {FeatureKind::mtx, FeatureKind::freq, FeatureKind::prof, FeatureKind::freqG})
    for (int r = 1; r <= len; ++r)
      for (int c = 0; c < NCOL; ++c)
        p.table(kind)[r][c] = (c == 20 && kind != FeatureKind::freqG) ? 0.0f : unit(rng);
  for (int r = 1; r <= len; ++r) p.StrA2[r] = "0120122\0"[rng() % 8];
  return ws;
}

// The passes of one protein in a training epoch and an evaluation, twice over
// so that momenta carry from one update to the next.
void run_passes(Workspace& ws) {
  for (int round = 0; round < 2; ++round) {
    train_first_stage_pass(ws);
    train_second_stage_pass(ws);
  }
  both_stages_pass(ws);
}

::testing::AssertionResult same_results(const Workspace& want, const Workspace& got) {
  if (std::memcmp(&want.params, &got.params, sizeof(Params)) != 0)
    return ::testing::AssertionFailure() << "weights, momenta or accumulators differ";
  const size_t rows = static_cast<size_t>(want.protein.Len) + 1;
  if (std::memcmp(want.protein.nout, got.protein.nout, rows * sizeof want.protein.nout[0]) != 0)
    return ::testing::AssertionFailure() << "first-stage outputs differ";
  if (std::memcmp(want.protein.pout, got.protein.pout, rows * sizeof want.protein.pout[0]) != 0)
    return ::testing::AssertionFailure() << "second-stage outputs differ";
  return ::testing::AssertionSuccess();
}

std::vector<KernelPath> blocked_paths() {
  std::vector<KernelPath> paths;
  for (KernelPath path : {KernelPath::generic, KernelPath::avx2, KernelPath::avx512, KernelPath::neon})
    if (processor_offers(path)) paths.push_back(path);
  return paths;
}

#ifdef QUORIN_SANITIZED
constexpr int kLongest = 400;  // the instrumented reference loops are slow
#else
constexpr int kLongest = MAX_RESIDUES;
#endif
// No residue, one, two, shorter than the window, exactly the window, one more,
// tiles that do not fill, a typical chain and the longest the record holds.
const int kLengths[] = {0, 1, 2, 5, 2 * HALFWIN, 2 * HALFWIN + 1, 37, 250, kLongest};

TEST(ProteinPasses, EveryPathAndThreadCountMatchesTheReferencePath) {
  PathScope scope;
  for (int len : kLengths) {
    auto want = workspace(len, 17u + len);
    ASSERT_TRUE(select_kernel_path(KernelPath::reference));
    run_passes(*want);
    for (KernelPath path : blocked_paths())
      for (int threads : {1, 2, 3}) {
        auto got = workspace(len, 17u + len);
        ASSERT_TRUE(select_kernel_path(path));
        workers::set_thread_count(threads);
        run_passes(*got);
        EXPECT_TRUE(same_results(*want, *got)) << name_of(path) << ", " << threads << " threads, Len " << len;
      }
  }
}

TEST(ProteinPasses, LongChainsAreSplitIntoChunksOfTheSummedIndexWithoutChangingASum) {
  // Gradients of long chains wait in the accumulators between chunks; those
  // must be zero again afterwards, as after changeWgt.
  PathScope scope;
  for (KernelPath path : blocked_paths()) {
    auto ws = workspace(300, 5);
    ASSERT_TRUE(select_kernel_path(path));
    train_first_stage_pass(*ws);
    train_second_stage_pass(*ws);
    for (int j = 0; j < NIN; ++j)
      for (int h = 0; h < NHID_STORED; ++h) ASSERT_EQ(ws->params.dw1[j][h], 0.0f) << name_of(path);
    for (int j = 0; j < NIN2; ++j)
      for (int h = 0; h < NHID2_STORED; ++h) ASSERT_EQ(ws->params.dv1[j][h], 0.0f) << name_of(path);
  }
}

}  // namespace
}  // namespace quorin
