// The computing of training epochs alone: every protein of the training and
// test lists is read once into memory, then each epoch runs the passes of a
// training epoch (first stage over the training list, second stage over it,
// both stages over the test list) on copies of those proteins, with no file
// read. Beside the program's own epoch time this shows what reading adds.
// Usage: quorin3_compute_bench DATA_DIR [EPOCHS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_lists.hpp"
#include "driver/listed_protein.hpp"
#include "input/readers.hpp"
#include "net/passes.hpp"
#include "net/workers.hpp"
#include "net/workspace.hpp"
#include "simd/kernel_path.hpp"
#include "variant.hpp"

namespace {

using quorin::kFeatureFiles;

// Rows 1..Len of a protein's letters, labels and tables (in the order of the
// feature files).
struct Held {
  int Len = 0;
  std::vector<char> StrA1, StrA2;
  std::vector<float> tables[std::size(kFeatureFiles)];
};

constexpr std::size_t kRow = sizeof(quorin::FeatureTable{}[0]);

Held hold(const quorin::Protein& p) {
  Held h;
  h.Len = p.Len;
  if (p.Len <= 0) return h;
  const std::size_t rows = static_cast<std::size_t>(p.Len);
  h.StrA1.assign(p.StrA1 + 1, p.StrA1 + 1 + rows);
  h.StrA2.assign(p.StrA2 + 1, p.StrA2 + 1 + rows);
  for (std::size_t k = 0; k < std::size(kFeatureFiles); ++k) {
    h.tables[k].resize(rows * kRow / sizeof(float));
    std::memcpy(h.tables[k].data(), p.table(kFeatureFiles[k].kind)[1], rows * kRow);
  }
  return h;
}

// What a reading pass gives the record the networks read.
void place(const Held& h, quorin::Protein& p) {
  p.Len = h.Len;
  if (h.Len <= 0) return;
  const std::size_t rows = static_cast<std::size_t>(h.Len);
  std::copy(h.StrA1.begin(), h.StrA1.end(), p.StrA1 + 1);
  std::copy(h.StrA2.begin(), h.StrA2.end(), p.StrA2 + 1);
  for (std::size_t k = 0; k < std::size(kFeatureFiles); ++k)
    std::memcpy(p.table(kFeatureFiles[k].kind)[1], h.tables[k].data(), rows * kRow);
}

std::vector<Held> load_all(const std::string& root, const std::vector<std::string>& ids, quorin::Protein& record) {
  std::FILE* messages = std::fopen("/dev/null", "w");
  quorin::ProteinLoader loader(messages);
  std::vector<Held> held;
  for (const std::string& id : ids)
    if (quorin::identifier_is_safe(id) && loader.load(root, id, true, record)) held.push_back(hold(record));
  std::fclose(messages);
  return held;
}

}  // namespace

int main(int argc, char** argv) {
  quorin::bench::DataArgs args;
  if (!quorin::bench::data_args(argc, argv, args)) return 2;
  const int epochs = args.epochs;
  auto ws = quorin::Workspace::create();
  const std::vector<Held> train = load_all(args.root, args.train, ws->protein);
  const std::vector<Held> test = load_all(args.root, args.test, ws->protein);
  if (train.empty() && test.empty()) {
    std::fprintf(stderr, "%s: no usable proteins listed under %sbin/\n", argv[0], args.root.c_str());
    return 1;
  }
  quorin::initNet(ws->params);
  quorin::initNet1(ws->params);

  // Seconds of each epoch, and of its three passes summed over the epochs.
  using Clock = std::chrono::steady_clock;
  auto since = [](Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); };
  std::vector<double> seconds;
  double passes[3] = {};
  double second_stage_itself = 0;
  auto pass = [&](int which, const std::vector<Held>& proteins, auto run) {
    const auto start = Clock::now();
    for (const Held& h : proteins) {
      place(h, ws->protein);
      run(h);
    }
    passes[which] += since(start);
  };
  for (int e = 0; e < epochs; ++e) {
    const auto start = Clock::now();
    pass(0, train, [&](const Held&) { quorin::train_first_stage_pass(*ws); });
    // What train_second_stage_pass does, with the second stage's own share
    // timed apart: in a run it trains on one thread, in list order.
    pass(1, train, [&](const Held& h) {
      if (h.Len > 0) quorin::first_stage_pass(*ws);
      const auto start = Clock::now();
      quorin::train_second_stage_given_nout(*ws, ws->protein);
      second_stage_itself += since(start);
    });
    pass(2, test, [&](const Held& h) {
      if (h.Len > 0) quorin::both_stages_pass(*ws);
    });
    seconds.push_back(since(start));
  }
  std::sort(seconds.begin(), seconds.end());
  std::printf(
      "%s computing alone, %s kernels, %d threads: %.3f s per epoch (median of %d, fastest %.3f), %zu + %zu proteins\n",
      quorin::variant::kProgramName, quorin::name_of(quorin::kernel_path()), quorin::workers::thread_count(),
      seconds[seconds.size() / 2], epochs, seconds.front(), train.size(), test.size());
  std::printf(
      "  of which per epoch: first-stage training %.3f s, second-stage training %.3f s (the second stage itself "
      "%.3f s), test %.3f s\n",
      passes[0] / epochs, passes[1] / epochs, second_stage_itself / epochs, passes[2] / epochs);
  // The first stage's multiplies and adds of an epoch: per training residue
  // two forward passes (one in each training pass) and one gradient, per
  // test residue one forward pass.
  double residues = 0;
  for (const Held& h : train) residues += 3.0 * std::max(h.Len, 0);
  for (const Held& h : test) residues += std::max(h.Len, 0);
  std::printf("first-stage operations per epoch: %.6g\n", 2.0 * quorin::NIN * quorin::NHID * residues);
  std::printf("first-stage inputs: %d\n", quorin::NIN);
  return 0;
}
