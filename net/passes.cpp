#include "net/passes.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>

#include "input/logistic.hpp"
#include "simd/kernel_path.hpp"
#include "net/layers.hpp"
#include "net/workers.hpp"

namespace quorin {
namespace {

using kernels::Kernels;
using kernels::Scalars;

// ---------------------------------------------------------------------------
// Reference path: residue by residue, as the steps are defined.

void reference_first_stage(Protein& protein, Stage1& stage1, const Params& params) {
  for (int i = 1; i <= protein.Len; ++i) {
    FeedNet(stage1, protein, i);
    Netout(stage1, params);
    for (int k = 0; k < NOUT; ++k) protein.nout[i][k] = stage1.out[k];
  }
}

void reference_second_stage(Protein& protein, Stage2& stage2, const Params& params) {
  for (int i = 1; i <= protein.Len; ++i) {
    FeedNet1(stage2, protein, i);
    Netout1(stage2, params);
    for (int k = 0; k < NOUT; ++k) protein.pout[i][k] = stage2.mout[k];
  }
}

void reference_train_first_stage(Workspace& ws, const Protein& protein) {
  for (int i = 1; i <= protein.Len; ++i) {
    FeedNet(ws.stage1, protein, i);
    Netout(ws.stage1, ws.params);
    trainNet(ws.stage1, ws.params);
  }
  changeWgt(ws.params);
}

// The first stage's outputs of the protein are in its nout already.
void reference_train_second_stage(Workspace& ws, const Protein& protein) {
  for (int i = 1; i <= protein.Len; ++i) {
    FeedNet1(ws.stage2, protein, i);
    Netout1(ws.stage2, ws.params);
    trainNet1(ws.stage2, ws.params);
  }
  changeWgt1(ws.params);
}

// ---------------------------------------------------------------------------
// Blocked path: each layer over all residues of the protein at once.

// One stage's arrays as the blocked kernels see them.
struct StageView {
  const float* windows;  // residue r's inputs: `depth` floats from windows + (r - 1) * row_step
  int row_step;
  int depth;   // input slots that can hold a non-zero value
  int rows;    // rows of w1; those past depth only ever meet zero inputs
  int hidden;  // hidden units
  int stored;  // floats per stored row of w1
  float* w1;
  float* D1;
  float* g1;
  float (*w2)[NOUT];
  float (*D2)[NOUT];
  float (*g2)[NOUT];
  int threads;  // threads that share the stage's work on a protein
};

StageView first_stage_view(Params& p, const float* windows, int threads) {
  return {windows, kSlotsPerPosition, NIN, NIN, NHID, NHID_STORED,
          &p.w1[0][0], &p.Dw1[0][0], &p.dw1[0][0], p.w2, p.Dw2, p.dw2, threads};
}

StageView first_stage_view(Workspace& ws) {
  return first_stage_view(ws.params, ws.batch.windows1, workers::thread_count());
}

// In quorin3 the second stage fills 60 of its 75 input slots; the other 15
// are zero for every residue, and adding zero products to a sum that starts
// at +0 never changes it, so the sums stop at the last slot that is filled.
// The second stage has a fiftieth of the first stage's weights: on one
// thread it takes less time than handing its share to a second one.
StageView second_stage_view(Params& p, const float* windows) {
  return {windows, kSlotsPerPosition2, kSlotsPerPosition2 * kPositions2, NIN2, NHID2, NHID2_STORED,
          &p.v1[0][0], &p.Dv1[0][0], &p.dv1[0][0], p.v2, p.Dv2, p.dv2, 1};
}

StageView second_stage_view(Workspace& ws) { return second_stage_view(ws.params, ws.batch.windows2); }

// The input slots of every window position from residue 1 - HALFWIN to the
// last one a window reaches, one after another: the window of residue r is
// then the run of slots that starts at position r - HALFWIN.
void build_first_stage_windows(const Protein& protein, float* windows) {
  const int first = 1 - HALFWIN;
  for (int p = first; p <= protein.Len + HALFWIN - 1; ++p)
    encode_position(protein, p, windows + (p - first) * kSlotsPerPosition);
}

void build_second_stage_windows(const Protein& protein, float* windows) {
  const int first = 1 - HALFWIN;
  for (int p = first; p <= protein.Len + kPositions2 - HALFWIN - 1; ++p)
    encode_position2(protein, p, windows + (p - first) * kSlotsPerPosition2);
}

// The rows [m0, m1) of an output that one thread computes.
struct Rows {
  int m0, m1;
  int count() const { return m1 - m0; }
};

// Splits `rows` rows of output among the threads in runs of whole 4-row
// tiles; each thread computes every column of its rows. Every output element
// is computed by exactly one thread, whole, so the split never changes a sum.
// Rows, not columns: four rows of every array the threads write fill whole
// 128-byte pairs of cache lines, which processors fetch together, so no two
// threads ever write into the same pair.
Rows rows_of(int thread, int threads, int rows) {
  const int tiles = (rows + 3) / 4;
  const int tiles_per_thread = (tiles + threads - 1) / threads;
  auto row_at = [&](int part) { return part * tiles_per_thread * 4 < rows ? part * tiles_per_thread * 4 : rows; };
  return {row_at(thread), row_at(thread + 1)};
}

Rows rows_of(const workers::Part& part, int rows) { return rows_of(part.thread, part.threads, rows); }

// w2 in the two layouts the output-layer products read. Before the parallel
// region: the weights do not change while a protein is processed.
void lay_out_output_columns(const StageView& s, float (&columns)[NHID][Batch::kOutColumns]) {
  std::memset(columns, 0, sizeof columns);
  for (int h = 0; h < s.hidden; ++h)
    for (int o = 0; o < NOUT; ++o) columns[h][o] = s.w2[h][o];
}

void lay_out_output_weights(const StageView& s, Batch& b) {
  lay_out_output_columns(s, b.w2_columns);
  std::memset(b.w2_rows, 0, sizeof b.w2_rows);
  for (int h = 0; h < s.hidden; ++h)
    for (int o = 0; o < NOUT; ++o) b.w2_rows[o][h] = s.w2[h][o];
}

// The residue-wise steps are split by residues: each thread takes its run of
// residues from the hidden sums through the outputs to the error terms, with
// no need to wait for the others. Residue r + 1 is row r.

// Hidden sums, activations, output sums and outputs of the residues rows.m0
// to rows.m1 - 1, the first of them in row 0 of sums, act and out_sums; the
// outputs of row r go to outputs[r].
void forward_block(const Kernels& k, const StageView& s, Rows rows, float* sums, float* act,
                   float (*out_sums)[Batch::kOutColumns], const float* w2_columns, float (*outputs)[NOUT]) {
  const int n = rows.count();
  if (n <= 0) return;
  k.product(Scalars{s.windows + rows.m0 * s.row_step, s.row_step, 1}, n, s.depth, s.w1, s.stored, s.stored, sums,
            s.stored);
  logistic_many(sums, act, static_cast<std::size_t>(n) * s.stored);
  k.product(Scalars{act, s.stored, 1}, n, s.hidden, w2_columns, Batch::kOutColumns, Batch::kOutColumns,
            &out_sums[0][0], Batch::kOutColumns);
  for (int r = rows.m0; r < rows.m1; ++r) logistic_many(out_sums[r - rows.m0], outputs[r], NOUT);
}

// The same into the batch, where residue r + 1 keeps row r.
void forward_rows(const Kernels& k, const StageView& s, Rows rows, Batch& b, float (*outputs)[NOUT]) {
  forward_block(k, s, rows, b.sums + rows.m0 * s.stored, b.act + rows.m0 * s.stored, b.out_sums + rows.m0,
                &b.w2_columns[0][0], outputs);
}

// All len residues on this thread, a block of them at a time: only the
// outputs are kept.
void forward_alone(const Kernels& k, const StageView& s, int len, ForwardArrays& a, float (*outputs)[NOUT]) {
  lay_out_output_columns(s, a.w2_columns);
  for (int m0 = 0; m0 < len; m0 += ForwardArrays::kBlockRows)
    forward_block(k, s, {m0, std::min(len, m0 + ForwardArrays::kBlockRows)}, a.sums, a.act, a.out_sums,
                  &a.w2_columns[0][0], outputs);
}

// Output error terms of the same residues, then each hidden unit's error
// (summed over the outputs in order) and error term; padding columns get 0.
void error_terms_rows(const Kernels& k, const StageView& s, Rows rows, const Protein& protein, Batch& b,
                      const float (*outputs)[NOUT]) {
  const int n = rows.count();
  if (n <= 0) return;
  for (int r = rows.m0; r < rows.m1; ++r) {
    float target[NOUT];
    set_target(target, protein.StrA2[r + 1]);
    for (int o = 0; o < NOUT; ++o) {
      const float y = outputs[r][o];
      b.out_delta[r][o] = layers::delta((target[o] - y) * y, y);
    }
    for (int o = NOUT; o < Batch::kOutColumns; ++o) b.out_delta[r][o] = 0.0f;
  }
  float* delta = b.delta + rows.m0 * s.stored;
  k.product(Scalars{&b.out_delta[rows.m0][0], Batch::kOutColumns, 1}, n, NOUT, &b.w2_rows[0][0], NHID_STORED,
            s.stored, delta, s.stored);
  k.unit_deltas(b.act + rows.m0 * s.stored, delta, delta, static_cast<long>(n) * s.stored);
}

// The gradients are summed over all len residues in order, once every
// residue's error terms are in b; the accumulators of the stage must be
// zero, as changeWgt leaves them.

// The gradient of the rows w of w1, with their momentum step right behind it
// while the sums are in registers.
void w1_gradient_rows(const Kernels& k, const StageView& s, Rows w, int len, const Batch& b) {
  if (w.count() <= 0) return;
  const long at = static_cast<long>(w.m0) * s.stored;
  k.product_step(Scalars{s.windows + w.m0, 1, s.row_step}, w.count(), len, b.delta, s.stored, s.stored, s.w1 + at,
                 s.D1 + at, s.g1 + at, s.stored);
}

// The output layer's gradient of the hidden units out into b.out_gradient.
void output_gradient_rows(const Kernels& k, const StageView& s, Rows out, int len, Batch& b) {
  if (out.count() <= 0) return;
  k.product(Scalars{b.act + out.m0, 1, s.stored}, out.count(), len, &b.out_delta[0][0], Batch::kOutColumns,
            Batch::kOutColumns, &b.out_gradient[out.m0][0], Batch::kOutColumns);
}

// This thread's share of both gradients.
void gradients(const Kernels& k, const StageView& s, int len, Batch& b, const workers::Part& part) {
  w1_gradient_rows(k, s, rows_of(part, s.depth), len, b);
  output_gradient_rows(k, s, rows_of(part, s.hidden), len, b);
}

// After gradients(): the rows of w1 that only meet zero inputs take their
// momentum step, and w2 its step from the output-layer gradients.
void finish_step(const Kernels& k, const StageView& s, const Batch& b) {
  if (s.rows > s.depth) {
    const long at = static_cast<long>(s.depth) * s.stored;
    k.product_step(Scalars{s.windows, 1, s.row_step}, s.rows - s.depth, 0, b.delta, s.stored, s.stored, s.w1 + at,
                   s.D1 + at, s.g1 + at, s.stored);
  }
  for (int h = 0; h < s.hidden; ++h)
    for (int o = 0; o < NOUT; ++o) change(s.w2[h][o], b.out_gradient[h][o], s.D2[h][o]);
}

// The momentum step alone, for a protein without residues.
void step_only(const Kernels& k, const StageView& s) {
  k.product_step(Scalars{s.windows, 1, s.row_step}, s.rows, 0, s.w1, s.stored, s.stored, s.w1, s.D1, s.g1,
                 s.stored);
  for (int h = 0; h < s.hidden; ++h)
    for (int o = 0; o < NOUT; ++o) change(s.w2[h][o], s.g2[h][o], s.D2[h][o]);
  std::memset(s.g2, 0, sizeof(float) * s.hidden * NOUT);
}

void run_forward(const Kernels& k, const StageView& s, int len, Batch& b, float (*outputs)[NOUT]) {
  lay_out_output_weights(s, b);
  workers::run(
      s.threads, [&](const workers::Part& part) { forward_rows(k, s, rows_of(part, len), b, outputs); }, "forward");
}

void run_training(const Kernels& k, const StageView& s, const Protein& protein, Batch& b) {
  const int len = protein.Len;
  lay_out_output_weights(s, b);
  workers::run(s.threads, [&](const workers::Part& part) {
    const Rows rows = rows_of(part, len);
    forward_rows(k, s, rows, b, b.out);
    error_terms_rows(k, s, rows, protein, b, b.out);
    part.barrier();  // the gradients sum over every residue
    gradients(k, s, len, b, part);
  }, "training");
  finish_step(k, s, b);
}

// The first-stage training of one protein shared by threads that may join
// late: the residues and then the rows of w1 are taken in blocks from
// counters, so a thread busy with something else first (the next protein's
// files) takes whatever is left when it comes. Each output element is still
// computed whole by one thread, so who takes which block changes no bit.
class SharedTraining {
 public:
  SharedTraining(const Kernels& k, const StageView& s, const Protein& protein, Batch& b)
      : k_(k), s_(s), protein_(protein), b_(b), len_(protein.Len) {}

  void take_part() {
    // Residues: forward pass and error terms.
    for (int m0; (m0 = next_residues_.fetch_add(kBlock)) < len_;) {
      const Rows rows{m0, std::min(len_, m0 + kBlock)};
      forward_rows(k_, s_, rows, b_, b_.out);
      error_terms_rows(k_, s_, rows, protein_, b_, b_.out);
      if (residues_done_.fetch_add(rows.count()) + rows.count() == len_) {
        events_.fetch_add(1);
        workers::announce_change(events_);
      }
    }
    // The gradients sum over every residue.
    for (unsigned seen; seen = events_.load(), residues_done_.load() < len_;) workers::wait_for_change(events_, seen);
    // Rows of w1, then the output layer's gradient as one more block.
    const int w1_blocks = (s_.depth + kBlock - 1) / kBlock;
    for (int block; (block = next_rows_.fetch_add(1)) <= w1_blocks;) {
      if (block < w1_blocks)
        w1_gradient_rows(k_, s_, {block * kBlock, std::min(s_.depth, (block + 1) * kBlock)}, len_, b_);
      else
        output_gradient_rows(k_, s_, {0, s_.hidden}, len_, b_);
    }
  }

 private:
  // A multiple of every kernel set's tile height.
  static constexpr int kBlock = 48;
  const Kernels& k_;
  const StageView& s_;
  const Protein& protein_;
  Batch& b_;
  const int len_;
  std::atomic<int> next_residues_{0}, residues_done_{0}, next_rows_{0};
  std::atomic<unsigned> events_{0};
};

template <typename Aside>
void blocked_train_first_stage_beside(const Kernels& k, Workspace& ws, ProteinWork& work, Aside& aside) {
  const StageView s = first_stage_view(ws.params, work.arrays.windows1, workers::thread_count());
  lay_out_output_weights(s, ws.batch);
  SharedTraining training(k, s, work.protein, ws.batch);
  workers::run(s.threads, [&](const workers::Part& part) {
    if (part.thread == part.threads - 1) aside();
    training.take_part();
  }, "training");
  finish_step(k, s, ws.batch);
}

void blocked_first_stage(const Kernels& k, Workspace& ws) {
  build_first_stage_windows(ws.protein, ws.batch.windows1);
  run_forward(k, first_stage_view(ws), ws.protein.Len, ws.batch, ws.protein.nout + 1);
}

void blocked_second_stage(const Kernels& k, Workspace& ws) {
  build_second_stage_windows(ws.protein, ws.batch.windows2);
  run_forward(k, second_stage_view(ws), ws.protein.Len, ws.batch, ws.protein.pout + 1);
}

void blocked_train_first_stage(const Kernels& k, Workspace& ws) {
  const StageView s = first_stage_view(ws);
  if (ws.protein.Len <= 0) return step_only(k, s);
  build_first_stage_windows(ws.protein, ws.batch.windows1);
  run_training(k, s, ws.protein, ws.batch);
}

void blocked_train_second_stage(const Kernels& k, Workspace& ws, const Protein& protein) {
  const StageView s = second_stage_view(ws);
  if (protein.Len <= 0) return step_only(k, s);
  build_second_stage_windows(protein, ws.batch.windows2);
  run_training(k, s, protein, ws.batch);
}

// The weights are only read here; the view's pointers are not const since
// the training passes share it.
void blocked_first_stage_alone(const Kernels& k, ProteinWork& w, Params& p) {
  build_first_stage_windows(w.protein, w.arrays.windows1);
  forward_alone(k, first_stage_view(p, w.arrays.windows1, 1), w.protein.Len, w.arrays, w.protein.nout + 1);
}

void blocked_second_stage_alone(const Kernels& k, ProteinWork& w, Params& p) {
  build_second_stage_windows(w.protein, w.arrays.windows2);
  forward_alone(k, second_stage_view(p, w.arrays.windows2), w.protein.Len, w.arrays, w.protein.pout + 1);
}

}  // namespace

void first_stage_pass(Workspace& ws) {
  if (kernel_path() == KernelPath::reference) return reference_first_stage(ws.protein, ws.stage1, ws.params);
  if (ws.protein.Len > 0) blocked_first_stage(current_kernel_set().blocked, ws);
}

void both_stages_pass(Workspace& ws) {
  if (kernel_path() == KernelPath::reference) {
    reference_first_stage(ws.protein, ws.stage1, ws.params);
    return reference_second_stage(ws.protein, ws.stage2, ws.params);
  }
  if (ws.protein.Len <= 0) return;
  const Kernels& k = current_kernel_set().blocked;
  blocked_first_stage(k, ws);
  blocked_second_stage(k, ws);
}

void train_first_stage_pass(Workspace& ws) {
  if (kernel_path() == KernelPath::reference) return reference_train_first_stage(ws, ws.protein);
  blocked_train_first_stage(current_kernel_set().blocked, ws);
}

void train_second_stage_pass(Workspace& ws) {
  if (ws.protein.Len > 0) {
    if (kernel_path() == KernelPath::reference)
      reference_first_stage(ws.protein, ws.stage1, ws.params);
    else
      blocked_first_stage(current_kernel_set().blocked, ws);
  }
  train_second_stage_given_nout(ws, ws.protein);
}

void train_second_stage_given_nout(Workspace& ws, const Protein& protein) {
  if (kernel_path() == KernelPath::reference) return reference_train_second_stage(ws, protein);
  blocked_train_second_stage(current_kernel_set().blocked, ws, protein);
}

void prepare_first_stage_training(ProteinWork& work) {
  if (kernel_path() != KernelPath::reference && work.protein.Len > 0)
    build_first_stage_windows(work.protein, work.arrays.windows1);
}

void train_first_stage_beside(Workspace& ws, ProteinWork& work, void (*aside)(void*), void* context) {
  // What the reading throws waits until the training is whole, so that no
  // thread is left with a half-made update.
  std::exception_ptr failed;
  auto read = [&] {
    try {
      aside(context);
    } catch (...) {
      failed = std::current_exception();
    }
  };
  const bool reference = kernel_path() == KernelPath::reference;
  if (work.protein.Len <= 0 || workers::thread_count() < 2) {
    read();
    if (reference) {
      reference_train_first_stage(ws, work.protein);
    } else {
      const Kernels& k = current_kernel_set().blocked;
      const StageView s = first_stage_view(ws.params, work.arrays.windows1, 1);
      if (work.protein.Len <= 0)
        step_only(k, s);
      else
        run_training(k, s, work.protein, ws.batch);
    }
  } else if (!reference) {
    blocked_train_first_stage_beside(current_kernel_set().blocked, ws, work, read);
  } else {
    // The plain loops stay on one thread; a second one reads meanwhile.
    workers::run(2, [&](const workers::Part& part) {
      if (part.thread == 1)
        read();
      else
        reference_train_first_stage(ws, work.protein);
    }, "training");
  }
  if (failed) std::rethrow_exception(failed);
}

void first_stage_alone(ProteinWork& work, const Params& p) {
  if (kernel_path() == KernelPath::reference) return reference_first_stage(work.protein, work.stage1, p);
  if (work.protein.Len > 0) blocked_first_stage_alone(current_kernel_set().blocked, work, const_cast<Params&>(p));
}

void both_stages_alone(ProteinWork& work, const Params& p) {
  if (kernel_path() == KernelPath::reference) {
    reference_first_stage(work.protein, work.stage1, p);
    return reference_second_stage(work.protein, work.stage2, p);
  }
  if (work.protein.Len <= 0) return;
  const Kernels& k = current_kernel_set().blocked;
  blocked_first_stage_alone(k, work, const_cast<Params&>(p));
  blocked_second_stage_alone(k, work, const_cast<Params&>(p));
}

}  // namespace quorin
