/*
 * Turns two equally long class strings, observed and predicted, into counts and sums from which
 * the scores are taken. Both the confusion counts and the SOV sums stay undivided, so proteins are
 * pooled with += before a quotient is formed. A zero denominator gives NaN. The per-class
 * functions use the class number directly as an array index, so it must be 0, 1 or 2.
 */
#include "measures.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace quorin::eval {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

double percent(long long part, long long whole) {
  // NaN rather than 0 keeps a class that does not occur apart from one that was missed every time.
  if (whole == 0) return kNaN;
  return 100.0 * static_cast<double>(part) / static_cast<double>(whole);
}

void require_equal_lengths(std::string_view observed, std::string_view predicted) {
  if (observed.size() != predicted.size()) {
    throw std::invalid_argument("observed and predicted sequences differ in length: " +
                                std::to_string(observed.size()) + " and " +
                                std::to_string(predicted.size()));
  }
}

}  // namespace

int class_index(char letter) {
  switch (letter) {
    case 'H': return 0;
    case 'E': return 1;
    case 'C': return 2;
    default: return kNoClass;
  }
}

ConfusionMatrix& ConfusionMatrix::operator+=(const ConfusionMatrix& other) {
  for (int o = 0; o < kClassCount; ++o)
    for (int p = 0; p < kClassCount; ++p) counts[o][p] += other.counts[o][p];
  return *this;
}

long long ConfusionMatrix::total() const {
  long long sum = 0;
  for (const auto& row : counts)
    for (long long n : row) sum += n;
  return sum;
}

long long ConfusionMatrix::correct() const {
  long long sum = 0;
  for (int c = 0; c < kClassCount; ++c) sum += counts[c][c];
  return sum;
}

// Row sum, true positives plus false negatives: the denominator of recall.
long long ConfusionMatrix::observed_count(int cls) const {
  long long sum = 0;
  for (long long n : counts[cls]) sum += n;
  return sum;
}

// Column sum, true positives plus false positives: the denominator of precision.
long long ConfusionMatrix::predicted_count(int cls) const {
  long long sum = 0;
  for (const auto& row : counts) sum += row[cls];
  return sum;
}

ConfusionMatrix confusion_of(std::string_view observed, std::string_view predicted) {
  // The loop indexes predicted by the length of observed, so this check has to come first.
  require_equal_lengths(observed, predicted);
  ConfusionMatrix matrix;
  for (std::size_t r = 0; r < observed.size(); ++r) {
    const int o = class_index(observed[r]);
    const int p = class_index(predicted[r]);
    // kNoClass is -1 and would index outside the matrix.
    if (o != kNoClass && p != kNoClass) matrix.add(o, p);
  }
  return matrix;
}

double q3(const ConfusionMatrix& matrix) { return percent(matrix.correct(), matrix.total()); }

double recall(const ConfusionMatrix& matrix, int cls) {
  return percent(matrix.counts[cls][cls], matrix.observed_count(cls));
}

double precision(const ConfusionMatrix& matrix, int cls) {
  return percent(matrix.counts[cls][cls], matrix.predicted_count(cls));
}

double matthews(const ConfusionMatrix& matrix, int cls) {
  // Doubles throughout: the products of four counts overflow 64-bit
  // integers for pooled sets of a few hundred thousand residues.
  const double tp = static_cast<double>(matrix.counts[cls][cls]);
  // Example for H with row {5, 1, 0}, column {5, 2, 0} and a total of 20: fn = 6 - 5 = 1, fp = 7 -
  // 5 = 2, tn = 20 - 5 - 1 - 2 = 12.
  const double fn = static_cast<double>(matrix.observed_count(cls)) - tp;
  const double fp = static_cast<double>(matrix.predicted_count(cls)) - tp;
  const double tn = static_cast<double>(matrix.total()) - tp - fn - fp;
  const double margins = (tp + fp) * (tp + fn) * (tn + fp) * (tn + fn);
  // A factor is zero when the class is never observed or never predicted, or when it takes up
  // every residue on one of the two sides.
  if (margins == 0.0) return kNaN;
  return (tp * tn - fp * fn) / std::sqrt(margins);
}

std::vector<Segment> class_segments(std::string_view sequence, char letter) {
  std::vector<Segment> segments;
  const int n = static_cast<int>(sequence.size());
  for (int r = 0; r < n;) {
    if (sequence[r] != letter) {
      ++r;
      continue;
    }
    // Starts empty at r, where the letter is known to match, so the segment gets at least one
    // residue and r moves forward. "HHCHH" gives [0, 2) and [3, 5) for 'H'.
    Segment segment{r, r};
    while (segment.end < n && sequence[segment.end] == letter) ++segment.end;
    segments.push_back(segment);
    r = segment.end;
  }
  return segments;
}

SovSums& SovSums::operator+=(const SovSums& other) {
  for (int c = 0; c < kClassCount; ++c) {
    numerator[c] += other.numerator[c];
    normaliser[c] += other.normaliser[c];
  }
  return *this;
}

double SovSums::for_class(int cls) const {
  if (normaliser[cls] == 0) return kNaN;
  return 100.0 * numerator[cls] / static_cast<double>(normaliser[cls]);
}

// Weighted by the normalisers, not a mean of the three class values: numerators 4, 4, 8.5 over 5,
// 4, 9 give 100 * 16.5 / 18 = 91.67.
double SovSums::overall() const {
  double sum = 0.0;
  long long n = 0;
  for (int c = 0; c < kClassCount; ++c) {
    sum += numerator[c];
    n += normaliser[c];
  }
  if (n == 0) return kNaN;
  return 100.0 * sum / static_cast<double>(n);
}

SovSums sov99(std::string_view observed, std::string_view predicted) {
  require_equal_lengths(observed, predicted);
  // A residue without an observed class belongs to no predicted segment
  // either: otherwise a predicted segment running across it would be
  // longer than anything the observed side could match.
  std::string masked_prediction(predicted);
  for (std::size_t r = 0; r < observed.size(); ++r)
    if (class_index(observed[r]) == kNoClass) masked_prediction[r] = '-';

  SovSums sums;
  for (int c = 0; c < kClassCount; ++c) {
    const std::vector<Segment> observed_segments = class_segments(observed, kClassLetters[c]);
    const std::vector<Segment> predicted_segments =
        class_segments(masked_prediction, kClassLetters[c]);
    std::size_t first_candidate = 0;  // segments of both lists are in residue order
    for (const Segment& s1 : observed_segments) {
      // A predicted segment that ends before s1 begins cannot meet a later observed segment
      // either, so this index need not go back. Segments that do overlap stay, since the next
      // observed one may overlap them too.
      while (first_candidate < predicted_segments.size() &&
             predicted_segments[first_candidate].end <= s1.begin)
        ++first_candidate;
      bool overlapped = false;
      for (std::size_t k = first_candidate;
           k < predicted_segments.size() && predicted_segments[k].begin < s1.end; ++k) {
        const Segment& s2 = predicted_segments[k];
        overlapped = true;
        // Overlap and joint extent of the pair; the loop bounds make the overlap at least 1. [3,
        // 8) against [4, 7) gives minov 3, maxov 5, delta min(2, 3, 2, 1) = 1 and a contribution
        // of (3 + 1) / 5 * 5 = 4.
        const int minov = std::min(s1.end, s2.end) - std::max(s1.begin, s2.begin);
        const int maxov = std::max(s1.end, s2.end) - std::min(s1.begin, s2.begin);
        // The first bound keeps (minov + delta) / maxov from exceeding 1. The halves are integer
        // divisions, so a segment of length 1 allows no delta.
        const int delta =
            std::min({maxov - minov, minov, s1.length() / 2, s2.length() / 2});
        sums.numerator[c] += static_cast<double>(minov + delta) / maxov * s1.length();
        // Added once per overlapping pair: an observed segment of length 10 that meets two
        // predicted ones adds 20.
        sums.normaliser[c] += s1.length();
      }
      // A missed segment adds to the normaliser alone and so lowers the score.
      if (!overlapped) sums.normaliser[c] += s1.length();
    }
  }
  return sums;
}

}  // namespace quorin::eval
