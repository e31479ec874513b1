#pragma once
// Per-residue measures of a three-class secondary-structure prediction:
// confusion matrix, Q3, recall, precision, Matthews correlation and SOV'99.
//
// Class sequences are strings with one letter per residue: 'H', 'E' or 'C';
// any other character marks a residue without a class.

#include <array>
#include <string_view>
#include <vector>

namespace quorin::eval {

// Class order everywhere: 0 is H, 1 is E, 2 is C.
inline constexpr int kClassCount = 3;
inline constexpr char kClassLetters[kClassCount] = {'H', 'E', 'C'};
inline constexpr int kNoClass = -1;

// 0, 1 or 2 for 'H', 'E', 'C'; kNoClass for anything else.
int class_index(char letter);

struct ConfusionMatrix {
  // counts[observed][predicted]
  std::array<std::array<long long, kClassCount>, kClassCount> counts{};

  void add(int observed, int predicted) { ++counts[observed][predicted]; }
  ConfusionMatrix& operator+=(const ConfusionMatrix& other);
  long long total() const;
  long long correct() const;
  long long observed_count(int cls) const;
  long long predicted_count(int cls) const;
};

// Counts the residues where both sequences have a class. Sequences must be of
// equal length (std::invalid_argument otherwise).
ConfusionMatrix confusion_of(std::string_view observed, std::string_view predicted);

// All in percent except matthews; NaN where the quotient is undefined
// (no residues, class never observed, class never predicted, ...).
double q3(const ConfusionMatrix& matrix);
double recall(const ConfusionMatrix& matrix, int cls);
double precision(const ConfusionMatrix& matrix, int cls);
// One class against the other two; NaN when a margin of the 2x2 table is 0.
double matthews(const ConfusionMatrix& matrix, int cls);

// A maximal run of one class: residues [begin, end).
struct Segment {
  int begin = 0;
  int end = 0;
  int length() const { return end - begin; }
  bool operator==(const Segment&) const = default;
};

std::vector<Segment> class_segments(std::string_view sequence, char letter);

// SOV'99 kept as sums so that proteins can be pooled: per class the sum of
// (minov + delta) / maxov * len(observed segment) and the normaliser N.
struct SovSums {
  std::array<double, kClassCount> numerator{};
  std::array<long long, kClassCount> normaliser{};

  SovSums& operator+=(const SovSums& other);
  double for_class(int cls) const;  // percent; NaN when N is 0
  double overall() const;           // percent; NaN when every N is 0
};

// Residues without an observed class split the observed segments, and the
// predicted sequence is cut at the same places, so that such residues count
// in no segment at all. Sequences must be of equal length.
SovSums sov99(std::string_view observed, std::string_view predicted);

}  // namespace quorin::eval
