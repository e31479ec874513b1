// Window encoding, forward passes and gradient steps of both stages.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "net/stages.hpp"

namespace quorin {
namespace {

// Checks the two network stages one residue at a time, from window to gradient. FeedNet and
// FeedNet1 fill a stage's inputs and target from a protein, Netout and Netout1 compute its outputs
// from the weights, and trainNet and trainNet1 put the weight step into the accumulators of
// Params; each call uses what the one before left in the stage record. Windows are compared slot
// by slot with formulas written from the layout, on tables whose values encode their position.
// Gradients are compared with central differences of an error computed separately in double.
constexpr bool kQuorin3 = variant::kProgram == Program::quorin3;

std::unique_ptr<Protein> protein_of_length(int len) {
  auto p = std::make_unique<Protein>();
  p->Len = len;
  // Every table value tells where it came from: table k, row r, column c.
  for (FeatureKind kind : {FeatureKind::mtx, FeatureKind::freq, FeatureKind::prof, FeatureKind::freqG}) {
    FeatureTable& table = p->table(kind);
    // Rows outside 1..Len are filled too, so a window that reads past a chain end picks up a
    // pattern value where zero is expected.
    for (int r = 0; r < MAXRES; ++r)
      for (int c = 0; c < NCOL; ++c) table[r][c] = 100000.0f * static_cast<int>(kind) + 21.0f * r + c;
  }
  for (int r = 0; r < MAXRES; ++r)
    for (int k = 0; k < NOUT; ++k) p->nout[r][k] = 10.0f * r + k + 1;
  return p;
}

// Must stay the same formula as in protein_of_length, since the comparisons are exact. With 21
// values per row, column 20 of row r is followed directly by column 0 of row r + 1.
float table_value(FeatureKind kind, int r, int c) { return 100000.0f * static_cast<int>(kind) + 21.0f * r + c; }

// Expected content of first-stage slot j for residue i, stated from the layout:
// positions of kSlotsPerPosition slots, each a block of 21 table values and
// the length input per feature kind of the variant.
float expected_slot1(int j, int i, int len) {
  // In quorin3 a position has 88 slots and HALFWIN is 6, so slot 550 gives q = 6, b = 1, c = 0:
  // the residue's own row, second kind, column 0.
  const int q = j / kSlotsPerPosition, b = j % kSlotsPerPosition / kSlotsPerBlock, c = j % kSlotsPerBlock;
  const int p = i - HALFWIN + q;
  // Tested before the chain range, because the length input is present even at positions outside
  // the chain.
  if (c == NCOL) return static_cast<float>(len) / 1000.0f;
  return (p >= 1 && p <= len) ? table_value(variant::kBlocks[b], p, c) : 0.0f;
}

struct WindowCase {
  int len, i;
};
// Both ends of a chain, a single residue, a chain shorter than the window, an inner residue, and a
// length whose input is exactly 1.
const WindowCase kWindowCases[] = {{20, 1}, {20, 20}, {1, 1}, {3, 2}, {250, 100}, {1000, 7}};

TEST(FeedNet, EverySlotHoldsItsTableValueLengthInputOrZero) {
  // One stage record serves all cases, so a slot that FeedNet failed to rewrite would show the
  // previous window's value.
  auto s = std::make_unique<Stage1>();
  for (const WindowCase& wc : kWindowCases) {
    auto p = protein_of_length(wc.len);
    FeedNet(*s, *p, wc.i);
    for (int j = 0; j < NIN; ++j)
      ASSERT_EQ(s->in1[j], expected_slot1(j, wc.i, wc.len)) << "Len " << wc.len << " residue " << wc.i << " slot " << j;
  }
}

TEST(FeedNet, FixedSlotsOfTheFirstAndLastResidue) {
  auto s = std::make_unique<Stage1>();
  auto p = protein_of_length(40);
  const float length = 0.04f;
  FeedNet(*s, *p, 1);
  // Residue 1: everything before its own position is out of chain.
  const int before = HALFWIN * kSlotsPerPosition;  // 528 in quorin3, 594 in quorin6
  EXPECT_EQ(before, kQuorin3 ? 528 : 594);
  for (int j = 0; j < before; ++j)
    ASSERT_EQ(s->in1[j], j % kSlotsPerBlock == NCOL ? length : 0.0f) << "slot " << j;
  // Its own position starts with "mtx" row 1, then the variant's second kind.
  EXPECT_EQ(s->in1[before], table_value(FeatureKind::mtx, 1, 0));
  EXPECT_EQ(s->in1[before + 22], table_value(kQuorin3 ? FeatureKind::freq : FeatureKind::prof, 1, 0));
  // The last slot of a position is a length input, so the one before it is column 20 of the last
  // kind.
  EXPECT_EQ(s->in1[before + kSlotsPerPosition - 2], table_value(FeatureKind::freqG, 1, 20));

  // Residue 40 ends the chain, so every position after its own is outside.
  FeedNet(*s, *p, 40);
  const int after = (HALFWIN + 1) * kSlotsPerPosition;  // 616 in quorin3, 660 in quorin6
  EXPECT_EQ(after, kQuorin3 ? 616 : 660);
  EXPECT_EQ(s->in1[after - kSlotsPerPosition], table_value(FeatureKind::mtx, 40, 0));
  for (int j = after; j < NIN; ++j)
    ASSERT_EQ(s->in1[j], j % kSlotsPerBlock == NCOL ? length : 0.0f) << "slot " << j;
}

TEST(FeedNet, TargetFromClassCode) {
  // The codes without a class come after '2' on the same records, so a target that is not cleared
  // would be noticed.
  const struct {
    char code;
    float want[3];
  } cases[] = {{'0', {1, 0, 0}}, {'1', {0, 1, 0}}, {'2', {0, 0, 1}}, {'\0', {0, 0, 0}}, {'3', {0, 0, 0}}, {'H', {0, 0, 0}}};
  auto s1 = std::make_unique<Stage1>();
  auto s2 = std::make_unique<Stage2>();
  auto p = protein_of_length(5);
  for (const auto& c : cases) {
    p->StrA2[3] = c.code;
    FeedNet(*s1, *p, 3);
    FeedNet1(*s2, *p, 3);
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(s1->tgtout[k], c.want[k]) << "code " << int(c.code);
      EXPECT_EQ(s2->tgtout[k], c.want[k]) << "code " << int(c.code);
    }
  }
}

// Expected second-stage slot j for residue i: 5 slots per position.
float expected_slot2(int j, int i, int len) {
  // The 12 positions of quorin3 fill slots 0 to 59; the rest of its input stays zero.
  if (j >= kPositions2 * kSlotsPerPosition2) return 0.0f;
  const int q = j / kSlotsPerPosition2, c = j % kSlotsPerPosition2;
  const int p = i - HALFWIN + q;
  const bool in = p >= 1 && p <= len;
  switch (c) {
    // Slot 3 marks a position outside the chain, which tells it from one whose three scores happen
    // to be zero.
    case 3: return in ? 0.0f : 1.0f;
    case 4: return static_cast<float>(len) / 1000.0f;
    default: return in ? 10.0f * p + c + 1 : 0.0f;
  }
}

TEST(FeedNet1, WindowOfFirstStageScores) {
  // The window is not symmetric: it runs from i - 6 to i + 5 in quorin3 and from i - 9 to i + 5 in
  // quorin6.
  EXPECT_EQ(kPositions2, kQuorin3 ? 12 : 15);
  auto s = std::make_unique<Stage2>();
  for (const WindowCase& wc : kWindowCases) {
    auto p = protein_of_length(wc.len);
    FeedNet1(*s, *p, wc.i);
    for (int j = 0; j < NIN2; ++j)
      ASSERT_EQ(s->im1[j], expected_slot2(j, wc.i, wc.len)) << "Len " << wc.len << " residue " << wc.i << " slot " << j;
  }
  // Length 1000 puts exactly 1.0 in every length slot.
  auto p = protein_of_length(1000);
  FeedNet1(*s, *p, 500);
  EXPECT_EQ(s->im1[4], 1.0f);
}

TEST(Netout, AllZeroWeightsGiveOneHalfEverywhere) {
  // Zeroed weights make every sum 0 whatever the inputs are, and the logistic function of 0 is
  // 0.5.
  auto params = std::make_unique<Params>();
  auto s1 = std::make_unique<Stage1>();
  auto s2 = std::make_unique<Stage2>();
  auto p = protein_of_length(30);
  FeedNet(*s1, *p, 10);
  Netout(*s1, *params);
  FeedNet1(*s2, *p, 10);
  Netout1(*s2, *params);
  for (int h = 0; h < NHID; ++h) ASSERT_EQ(s1->out2[h], 0.5f);
  for (int h = 0; h < NHID2; ++h) ASSERT_EQ(s2->mout2[h], 0.5f);
  for (int o = 0; o < NOUT; ++o) {
    EXPECT_EQ(s1->in3[o], 0.0f);
    EXPECT_EQ(s1->out[o], 0.5f);
    EXPECT_EQ(s2->mout[o], 0.5f);
  }
}

// Random weights and inputs of realistic size.
struct Fixture {
  std::unique_ptr<Params> params = std::make_unique<Params>();
  std::unique_ptr<Protein> protein;
  std::mt19937 rng{12345};

  explicit Fixture(int len, float scale = 0.1f) {
    protein = protein_of_length(len);
    std::uniform_real_distribution<float> weight(-scale, scale), unit(0.0f, 1.0f);
    const auto m = weight_matrices(*params);
    // Matrices 0 and 1 belong to the first stage; those of the second get four times the range, up
    // to 0.4 at the default scale.
    for (int s = 0; s < 4; ++s)
      for (int k = 0; k < m[s].count(); ++k) m[s][k] = (s < 2 ? 1 : 4) * weight(rng);
    for (FeatureKind kind : {FeatureKind::mtx, FeatureKind::freq, FeatureKind::prof, FeatureKind::freqG}) {
      FeatureTable& table = protein->table(kind);
      for (int r = 1; r <= len; ++r)
        for (int c = 0; c < NCOL; ++c) table[r][c] = (kind != FeatureKind::freqG && c == 20) ? 0.0f : unit(rng);
    }
    for (int r = 1; r <= len; ++r) {
      // Residue 4, which the gradient tests use, has 4 % 4 = 0 and so class '0'.
      protein->StrA2[r] = "0122"[r % 4];
      for (int k = 0; k < NOUT; ++k) protein->nout[r][k] = unit(rng);
    }
  }
};

// Squared error of one residue, computed in double from the same inputs.
template <int In, int Hid>
double error_of(const float* x, const std::vector<double>& w1, const std::vector<double>& w2, const float* target) {
  double hidden[Hid];
  for (int h = 0; h < Hid; ++h) {
    double s = 0;
    for (int j = 0; j < In; ++j) s += w1[j * Hid + h] * x[j];
    hidden[h] = 1 / (1 + std::exp(-s));
  }
  double e = 0;
  for (int o = 0; o < NOUT; ++o) {
    double s = 0;
    for (int h = 0; h < Hid; ++h) s += w2[h * NOUT + o] * hidden[h];
    const double y = 1 / (1 + std::exp(-s));
    // The factor 0.5 cancels the 2 from the square, so the derivative by y is simply y - target.
    e += 0.5 * (target[o] - y) * (target[o] - y);
  }
  return e;
}

// The accumulated step must be the negative gradient of the squared error:
// compare with central differences at a sample of weights.
template <int In, int Hid, int Stride>
void check_gradient(const float* x, const float (&w1)[In][Stride], const float (&w2)[Hid][NOUT],
                    const float (&dw1)[In][Stride], const float (&dw2)[Hid][NOUT], const float* target) {
  // The double copies are packed with Hid weights per row, while w1 and dw1 have rows of Stride
  // floats; hence the element-wise copy and the k / Hid, k % Hid indexing below.
  std::vector<double> v1(In * Hid), v2(&w2[0][0], &w2[0][0] + Hid * NOUT);
  for (int j = 0; j < In; ++j)
    for (int h = 0; h < Hid; ++h) v1[j * Hid + h] = w1[j][h];
  const double eps = 1e-3;
  // v must be v1 or v2 itself, since error_of reads those two. Each weight is restored after its
  // two evaluations, and the minus sign matches a step that is added to the weight.
  auto numeric = [&](std::vector<double>& v, size_t k) {
    const double keep = v[k];
    v[k] = keep + eps;
    const double up = error_of<In, Hid>(x, v1, v2, target);
    v[k] = keep - eps;
    const double down = error_of<In, Hid>(x, v1, v2, target);
    v[k] = keep;
    return -(up - down) / (2 * eps);
  };
  int checked = 0;
  // A stride of 7 is no multiple of the 3 outputs, so the sample visits the weights of each output
  // in turn.
  for (size_t k = 0; k < v2.size(); k += 7) {
    EXPECT_NEAR((&dw2[0][0])[k], numeric(v2, k), 1e-4 + 1e-2 * std::fabs(numeric(v2, k))) << "w2 element " << k;
    ++checked;
  }
  // The stride is a whole-number quotient, so the loop advances only if there are at least 97
  // weights.
  for (size_t k = 0; k < v1.size(); k += v1.size() / 97) {
    // A zero input has a zero gradient, and comparing it would prove little, so it doesn't count
    // as checked either.
    if (x[k / Hid] == 0.0f) continue;
    EXPECT_NEAR(dw1[k / Hid][k % Hid], numeric(v1, k), 1e-4 + 1e-2 * std::fabs(numeric(v1, k))) << "w1 element " << k;
    ++checked;
  }
  // Fails the test if too many sampled inputs were zero for the comparison to mean anything.
  EXPECT_GT(checked, 50);
}

TEST(TrainNet, StepIsTheNegativeGradientOfTheSquaredError) {
  Fixture f(25, 0.05f);
  auto s = std::make_unique<Stage1>();
  FeedNet(*s, *f.protein, 4);
  Netout(*s, *f.params);
  // The accumulators start at zero, so after this one call they hold the step of residue 4 alone.
  trainNet(*s, *f.params);
  check_gradient<NIN, NHID>(s->in1, f.params->w1, f.params->w2, f.params->dw1, f.params->dw2, s->tgtout);
}

TEST(TrainNet1, StepIsTheNegativeGradientOfTheSquaredError) {
  Fixture f(25);
  auto s = std::make_unique<Stage2>();
  FeedNet1(*s, *f.protein, 4);
  Netout1(*s, *f.params);
  trainNet1(*s, *f.params);
  check_gradient<NIN2, NHID2>(s->im1, f.params->v1, f.params->v2, f.params->dv1, f.params->dv2, s->tgtout);
}

TEST(TrainNet1, UnusedInputRowsOfQuorin3StayZero) {
  if (kPositions2 * kSlotsPerPosition2 == NIN2) GTEST_SKIP() << "every second-stage slot is used";
  Fixture f(30);
  auto s = std::make_unique<Stage2>();
  for (int i = 1; i <= 30; ++i) {
    FeedNet1(*s, *f.protein, i);
    Netout1(*s, *f.params);
    trainNet1(*s, *f.params);
    for (int j = 60; j < NIN2; ++j) ASSERT_EQ(s->im1[j], 0.0f);
  }
  // The weights are never updated in the loop, so dv1 has gathered the steps of all 30 residues. A
  // weight's gradient is proportional to its input, so rows with zero input must still be exactly
  // zero.
  for (int j = 60; j < NIN2; ++j)
    for (int h = 0; h < NHID2; ++h) ASSERT_EQ(f.params->dv1[j][h], 0.0f);
}

}  // namespace
}  // namespace quorin
