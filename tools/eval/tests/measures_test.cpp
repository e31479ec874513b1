#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "measures.hpp"

namespace quorin::eval {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int H = 0, E = 1, C = 2;

// Equal within 1e-9, or both NaN.
void expect_value(double actual, double expected, const std::string& what) {
  if (std::isnan(expected)) {
    EXPECT_TRUE(std::isnan(actual)) << what << ": expected nan, got " << actual;
  } else {
    EXPECT_NEAR(actual, expected, 1e-9) << what;
  }
}

ConfusionMatrix matrix_of(std::array<std::array<long long, 3>, 3> counts) {
  ConfusionMatrix m;
  m.counts = counts;
  return m;
}

struct PerClass {
  double recall, precision, mcc;
};

struct MatrixCase {
  const char* name;
  ConfusionMatrix matrix;  // rows observed, columns predicted
  double q3;
  PerClass classes[3];
};

TEST(ConfusionMeasures, HandCheckedMatrices) {
  const MatrixCase cases[] = {
      // 20 residues, 15 on the diagonal.
      // H: TP 5, FN 1, FP 2, TN 12 -> MCC (5*12 - 2*1) / sqrt(7*6*14*13)
      // E: TP 3, FN 3, FP 2, TN 12 -> MCC (3*12 - 2*3) / sqrt(5*6*14*15)
      // C: TP 7, FN 1, FP 1, TN 11 -> MCC (7*11 - 1*1) / sqrt(8*8*12*12) = 76/96
      {"mixed",
       matrix_of({{{5, 1, 0}, {2, 3, 1}, {0, 1, 7}}}),
       75.0,
       {{500.0 / 6, 500.0 / 7, 58 / std::sqrt(7644.0)},
        {50.0, 60.0, 30 / std::sqrt(6300.0)},
        {87.5, 87.5, 76.0 / 96}}},
      {"perfect", matrix_of({{{2, 0, 0}, {0, 3, 0}, {0, 0, 4}}}), 100.0,
       {{100, 100, 1}, {100, 100, 1}, {100, 100, 1}}},
      // H and E swapped, C absent: H has TP 0, FN 4, FP 3, TN 0 -> -12/12.
      // C is neither observed nor predicted, so all its quotients are 0/0.
      {"swapped, C absent", matrix_of({{{0, 4, 0}, {3, 0, 0}, {0, 0, 0}}}), 0.0,
       {{0, 0, -1}, {0, 0, -1}, {kNaN, kNaN, kNaN}}},
      // Everything predicted C: H and E are never predicted (precision and
      // MCC undefined), and C has no true negatives (MCC undefined).
      {"all predicted C", matrix_of({{{0, 0, 2}, {0, 0, 1}, {0, 0, 3}}}), 50.0,
       {{0, kNaN, kNaN}, {0, kNaN, kNaN}, {100, 50, kNaN}}},
      {"empty", ConfusionMatrix{}, kNaN,
       {{kNaN, kNaN, kNaN}, {kNaN, kNaN, kNaN}, {kNaN, kNaN, kNaN}}},
  };
  for (const MatrixCase& c : cases) {
    SCOPED_TRACE(c.name);
    expect_value(q3(c.matrix), c.q3, "Q3");
    for (int k = 0; k < kClassCount; ++k) {
      const std::string cls(1, kClassLetters[k]);
      expect_value(recall(c.matrix, k), c.classes[k].recall, "recall " + cls);
      expect_value(precision(c.matrix, k), c.classes[k].precision, "precision " + cls);
      expect_value(matthews(c.matrix, k), c.classes[k].mcc, "MCC " + cls);
    }
  }
}

TEST(ConfusionMeasures, CountsOnlyResiduesWithBothClasses) {
  //                 observed     predicted
  const auto m = confusion_of("HHE-CC", "HEEHCH");
  // H->H, H->E, E->E, (no class, skipped), C->C, C->H
  EXPECT_EQ(m.counts, (matrix_of({{{1, 1, 0}, {0, 1, 0}, {1, 0, 1}}}).counts));
  EXPECT_THROW(confusion_of("HHE", "HH"), std::invalid_argument);
}

TEST(Segments, MaximalRunsOfOneLetter) {
  EXPECT_EQ(class_segments("HHCHH-HE", 'H'),
            (std::vector<Segment>{{0, 2}, {3, 5}, {6, 7}}));
  EXPECT_EQ(class_segments("CCCC", 'C'), (std::vector<Segment>{{0, 4}}));
  EXPECT_TRUE(class_segments("CCCC", 'E').empty());
  EXPECT_TRUE(class_segments("", 'H').empty());
}

struct SovCase {
  const char* observed;
  const char* predicted;
  double overall, h, e, c;
};

// Segments are written [first, last] with residues counted from 1;
// delta = min(maxov - minov, minov, len(s1)/2, len(s2)/2), rounded down.
TEST(Sov99, HandCheckedCases) {
  const SovCase cases[] = {
      {"CCCHHHHHCCCCCEEEEC", "CCCHHHHHCCCCCEEEEC", 100, 100, 100, 100},
      // H: obs [4,8] len 5, pred [5,7] len 3: minov 3, maxov 5,
      //    delta min(2,3,2,1) = 1 -> (3+1)/5*5 = 4; N 5 -> 80.
      // E: obs [14,17], pred [14,16]: minov 3, maxov 4, delta 1 -> 4/4*4 = 4; N 4.
      // C: obs [1,3] vs pred [1,4]: delta min(1,3,1,2)=1 -> 4/4*3 = 3
      //    obs [9,13] vs pred [8,13]: delta min(1,5,2,3)=1 -> 6/6*5 = 5
      //    obs [18] vs pred [17,18]: delta min(1,1,0,1)=0 -> 1/2*1 = 0.5
      //    N 3+5+1 = 9 -> 8.5/9.   Overall (4+4+8.5)/(5+4+9).
      {"CCCHHHHHCCCCCEEEEC", "CCCCHHHCCCCCCEEECC", 100 * 16.5 / 18, 80, 100,
       100 * 8.5 / 9},
      // One predicted helix [2,11] covers both observed helices [2,5], [8,11]:
      // each pair minov 4, maxov 10, delta min(6,4,2,5)=2 -> 6/10*4 = 2.4; N 8.
      // C: [1] and [12] match exactly (1 each); obs [6,7] has no predicted C
      // beside it and only adds 2 to N -> 2/4.  Overall (4.8+2)/(8+4).
      {"CHHHHCCHHHHC", "CHHHHHHHHHHC", 100 * 6.8 / 12, 60, kNaN, 50},
      // The reverse: observed helix [2,11] len 10 against predicted [2,5], [8,11]:
      // each pair minov 4, maxov 10, delta min(6,4,5,2)=2 -> 6/10*10 = 6, and
      // the observed length counts once per pair: N 20.  Overall (12+2)/(20+2).
      {"CHHHHHHHHHHC", "CHHHHCCHHHHC", 100 * 14.0 / 22, 60, kNaN, 100},
      // Shifted helix: obs [3,6] vs pred [6,8]: minov 1, maxov 6,
      // delta min(5,1,2,1)=1 -> 2/6*4; N 4.
      // C: obs [1,2] vs pred [1,5]: delta min(3,2,1,2)=1 -> 3/5*2 = 1.2;
      //    obs [7,8] meets no predicted C: N += 2 -> 1.2/4.
      {"CCHHHHCC", "CCCCCHHH", 100 * (8.0 / 6 + 1.2) / 8, 100 * (8.0 / 6) / 4, kNaN, 30},
      // Helix one residue short: obs [2,9] len 8 vs pred [2,8] len 7:
      // minov 7, maxov 8, delta min(1,7,4,3)=1 -> full score 8.
      // C: [1] exact; obs [10] vs pred [9,10]: delta 0 -> 0.5.  Overall 9.5/10.
      {"CHHHHHHHHC", "CHHHHHHHCC", 95, 100, kNaN, 75},
      // Residue 5 has no observed class: it splits the observed helix and the
      // predicted one alike, so both helices [2,4] and [6,8] match exactly.
      {"CHHH-HHHC", "CHHHHHHHC", 100, 100, kNaN, 100},
      // Observed helix with no predicted helix: SOV_H is 0, not undefined.
      {"HHHH", "EEEE", 0, 0, kNaN, kNaN},
      {"----", "HHEC", kNaN, kNaN, kNaN, kNaN},
  };
  for (const SovCase& c : cases) {
    SCOPED_TRACE(std::string(c.observed) + " vs " + c.predicted);
    const SovSums sov = sov99(c.observed, c.predicted);
    expect_value(sov.overall(), c.overall, "SOV");
    expect_value(sov.for_class(H), c.h, "SOV_H");
    expect_value(sov.for_class(E), c.e, "SOV_E");
    expect_value(sov.for_class(C), c.c, "SOV_C");
  }
}

TEST(Sov99, PoolingAddsNumeratorsAndNormalisersNotPercentages) {
  SovSums pooled = sov99("CCCHHHHHCCCCCEEEEC", "CCCCHHHCCCCCCEEECC");
  pooled += sov99("CHHHHCCHHHHC", "CHHHHHHHHHHC");
  // H: (4 + 4.8) / (5 + 8); E only in the first; C: (8.5 + 2) / (9 + 4).
  expect_value(pooled.for_class(H), 100 * 8.8 / 13, "SOV_H");
  expect_value(pooled.for_class(E), 100, "SOV_E");
  expect_value(pooled.for_class(C), 100 * 10.5 / 13, "SOV_C");
  // Not the mean of 91.67 and 56.67.
  expect_value(pooled.overall(), 100 * 23.3 / 30, "SOV");
}

TEST(Sov99, RejectsSequencesOfDifferentLength) {
  EXPECT_THROW(sov99("HHH", "HHHH"), std::invalid_argument);
}

}  // namespace
}  // namespace quorin::eval
