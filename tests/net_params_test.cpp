// Initial weights and the momentum update.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <algorithm>

#include "net/params.hpp"
#include "tests/test_util.hpp"

namespace quorin {
namespace {

// Holds the weight setup and update arithmetic to exact floats, without tolerances. Both
// initializers run on a fresh Params inside a child, where the ends of the four weight matrices
// are compared with pinned draws and the range and cleared state are checked. One-weight calls of
// change then fix the step formula, and changeWgt and changeWgt1 are shown to apply it to their
// own stage's arrays. The last test covers the search for infinities and NaNs, which names a table
// and ignores padding.
constexpr bool kQuorin3 = variant::kProgram == Program::quorin3;

using testing::in_child;

// make_unique value-initializes the record, and the tests count on zeros in whatever they don't
// set: the first changeWgt step is exactly 0.002 only because Dw1 starts at 0.
std::unique_ptr<Params> fresh() { return std::make_unique<Params>(); }

// The first two and last two elements of each matrix in flat order. A pinned last pair also fixes
// how many draws came before it.
struct Pinned {
  float w1_first[2], w1_last[2], w2_first[2], w2_last[2];
  float v1_first[2], v1_last[2], v2_first[2], v2_last[2];
};

// Expected initial weights from the unseeded 48-bit generator (state 0,
// multiplier 0x5DEECE66D, increment 11), worked out independently of the code: they pin the draw order (all of w1, then w2,
// v1, v2) and the single rounding of (0.5 - u) * 0.2.
constexpr Pinned kPinned3 = {{0.100000001f, 0.0998029187f}, {-0.0318310596f, 0.0910153463f},
                             {-0.0628030971f, -0.0581136309f}, {0.0413243771f, -0.0286690015f},
                             {0.0592663139f, 0.00990696903f}, {0.038566608f, -0.0162951797f},
                             {-0.0768888295f, 0.0881771296f}, {0.0355860516f, 0.0958084241f}};
// The first w1 pair equals that of kPinned3, since both variants start the same sequence: state 0
// steps to 11, u is nearly 0 and the weight is 0.1. Later pairs part because the tables differ in
// size.
constexpr Pinned kPinned6 = {{0.100000001f, 0.0998029187f}, {-0.0755145997f, -0.0798872262f},
                             {-0.0814437494f, 0.0323059559f}, {0.0678164437f, 0.00390766421f},
                             {-0.0997414365f, -0.0784009025f}, {-0.067207396f, -0.0191901568f},
                             {0.0289425906f, -0.0636479557f}, {0.0204159841f, -0.0915478691f}};

bool ends_are(const WeightMatrix<float>& a, const float (&first)[2], const float (&last)[2]) {
  const int n = a.count();
  return a[0] == first[0] && a[1] == first[1] && a[n - 2] == last[0] && a[n - 1] == last[1];
}

TEST(InitNet, FreshProcessDrawsPinnedWeights) {
  const Pinned& want = kQuorin3 ? kPinned3 : kPinned6;
  // The pins hold only for a generator nothing has drawn from, hence the child. initNet must run
  // before initNet1, as v1 and v2 continue the sequence after w1 and w2.
  int status = in_child([&] {
    auto p = fresh();
    initNet(*p);
    initNet1(*p);
    const auto m = weight_matrices(*p);
    bool ok = ends_are(m[0], want.w1_first, want.w1_last) && ends_are(m[1], want.w2_first, want.w2_last) &&
              ends_are(m[2], want.v1_first, want.v1_last) && ends_are(m[3], want.v2_first, want.v2_last);
    return ok ? 0 : 1;
  });
  EXPECT_EQ(status, 0) << "initial weights differ from the pinned draws";
}

TEST(InitNet, WeightsWithinRangeAndStateCleared) {
  int status = in_child([] {
    auto p = fresh();
    // Nonzero values planted beforehand, so that zeros at the end prove clearing and not just a
    // fresh record.
    p->dw1[5][5] = 1.0f;
    p->Dw2[1][1] = 1.0f;
    p->Dv1[2][2] = 1.0f;
    initNet(*p);
    initNet1(*p);
    const WeightMatrix<float> w1 = weight_matrices(*p)[0];
    // With u in [0, 1), (0.5 - u) * 0.2 can reach 0.1 but not -0.1. The negated condition also
    // catches a NaN.
    for (int k = 0; k < w1.count(); ++k)
      if (!(w1[k] > -0.1f && w1[k] <= 0.1f)) return 1;
    for (int j = 0; j < NIN; ++j)
      for (int h = NHID; h < NHID_STORED; ++h)
        if (p->w1[j][h] != 0.0f) return 3;  // stored padding is no weight
    return p->dw1[5][5] == 0.0f && p->Dw2[1][1] == 0.0f && p->Dv1[2][2] == 0.0f ? 0 : 2;
  });
  EXPECT_EQ(status, 0);
}

TEST(Change, FirstStepMovesByAThousandthOfTheAccumulator) {
  float w = 0.25f, dw = 3.0f, D = 0.0f;
  change(w, dw, D);
  // With no earlier momentum the step is 0.001 * 3 = 0.003, which is stored in D and added to w.
  const float s = static_cast<float>(0.001 * 3.0);
  EXPECT_EQ(D, s);
  EXPECT_EQ(w, 0.25f + s);
  EXPECT_EQ(dw, 3.0f) << "change leaves the accumulator to changeWgt";
}

TEST(Change, StepFormedInDoubleAndRoundedOnce) {
  // Inputs that tell the formulas apart: rounding each product to single
  // precision first, or computing in single precision throughout, gives
  // another float than forming the step in double and rounding it once.
  const float D0 = 0.5f, dw = 1.0f;
  const float once = static_cast<float>(0.9 * static_cast<double>(D0) + 0.001 * static_cast<double>(dw));
  ASSERT_NE(once, static_cast<float>(0.9 * static_cast<double>(D0)) + static_cast<float>(0.001 * static_cast<double>(dw)));
  ASSERT_NE(once, 0.9f * D0 + 0.001f * dw);
  // Starting from w = 0 makes the new weight equal the step itself, with no rounding from the
  // addition.
  float w = 0.0f, D = D0;
  change(w, dw, D);
  EXPECT_EQ(D, once);
  EXPECT_EQ(w, once);
}

TEST(ChangeWgt, ZeroAccumulatorsStillMoveByMomentumAndTwoCallsDecay) {
  auto p = fresh();
  p->w1[3][7] = 1.0f;
  p->dw1[3][7] = 2.0f;
  changeWgt(*p);  // step s = 0.002
  const float s = p->Dw1[3][7];
  EXPECT_EQ(s, static_cast<float>(0.001 * 2.0));
  EXPECT_EQ(p->dw1[3][7], 0.0f);
  const float after_one = p->w1[3][7];
  // The step is now 0.9 * 0.002 = 0.0018, so the weight ends near 1.0038.
  changeWgt(*p);  // no gradient: moves by 0.9 s
  const float decayed = static_cast<float>(0.9 * static_cast<double>(s));
  EXPECT_EQ(p->Dw1[3][7], decayed);
  EXPECT_EQ(p->w1[3][7], after_one + decayed);
}

template <typename Array>
void fill(Array& a, float value) {
  // Takes the array by reference so that sizeof spans the whole table, padding included; a pointer
  // would give a wrong count.
  std::fill_n(&a[0][0], sizeof a / sizeof(float), value);
}
template <typename Array>
bool same(const Array& a, const Array& b) {
  return std::memcmp(a, b, sizeof a) == 0;
}

TEST(ChangeWgt, EachStageTouchesOnlyItsOwnArrays) {
  auto p = fresh();
  // No array is left at zero, so a stray update would show: here a step is 0.9 * 0.5 + 0.001 * 0.5
  // = 0.4505.
  fill(p->w1, 0.5f), fill(p->dw1, 0.5f), fill(p->Dw1, 0.5f);
  fill(p->w2, 0.5f), fill(p->dw2, 0.5f), fill(p->Dw2, 0.5f);
  fill(p->v1, 0.25f), fill(p->dv1, 0.25f), fill(p->Dv1, 0.25f);
  fill(p->v2, 0.25f), fill(p->dv2, 0.25f), fill(p->Dv2, 0.25f);

  auto copy = fresh();
  std::memcpy(copy.get(), p.get(), sizeof(Params));
  changeWgt(*p);
  EXPECT_TRUE(same(copy->v1, p->v1) && same(copy->dv1, p->dv1) && same(copy->Dv1, p->Dv1) &&
              same(copy->v2, p->v2) && same(copy->dv2, p->dv2) && same(copy->Dv2, p->Dv2))
      << "changeWgt changed a second-stage array";
  EXPECT_EQ(p->dw1[NIN - 1][NHID - 1], 0.0f);
  EXPECT_EQ(p->dw2[NHID - 1][2], 0.0f);

  // The snapshot is renewed, so the next comparison sees only what changeWgt1 does.
  std::memcpy(copy.get(), p.get(), sizeof(Params));
  changeWgt1(*p);
  EXPECT_TRUE(same(copy->w1, p->w1) && same(copy->dw1, p->dw1) && same(copy->Dw1, p->Dw1) &&
              same(copy->w2, p->w2) && same(copy->dw2, p->dw2) && same(copy->Dw2, p->Dw2))
      << "changeWgt1 changed a first-stage array";
  EXPECT_EQ(p->dv1[NIN2 - 1][NHID2 - 1], 0.0f);
  // Guards against a changeWgt1 that passes the checks above by moving nothing.
  EXPECT_NE(p->v1[0][0], copy->v1[0][0]);
}

TEST(NonFiniteWeights, NamesTheFirstTableThatHoldsOne) {
  auto p = fresh();
  EXPECT_EQ(non_finite_weights(*p), nullptr);
  p->v2[NHID2 - 1][2] = NAN;
  EXPECT_STREQ(non_finite_weights(*p), "v2");
  p->w1[NIN - 1][NHID - 1] = -INFINITY;
  EXPECT_STREQ(non_finite_weights(*p), "w1");
  // With w1 finite again, the bad value still in v2 is the first one found.
  p->w1[NIN - 1][NHID - 1] = 0.0f;
  p->w1[0][NHID] = INFINITY;  // padding, which no weight file holds
  EXPECT_STREQ(non_finite_weights(*p), "v2");
}

}  // namespace
}  // namespace quorin
