#pragma once
// The protein record: everything known about the one protein being worked on.
// Readers overwrite their own rows and never clear the rest, so rows past the
// current Len may still hold an earlier protein's values; nothing reads them.
#include <optional>

#include "input/feature_kind.hpp"

namespace quorin {

inline constexpr int MAXRES = 4000;       // rows per table; row 0 is unused
inline constexpr int MAX_RESIDUES = MAXRES - 1;
inline constexpr int NCOL = 21;           // 20 amino acids + one extra column

using FeatureTable = float[MAXRES][NCOL];

// A protein read as one segment of a longer chain takes from the whole chain
// what the networks would see of it there: the length input, and the means
// "freqccw" and "freqccwG" are centred on. Unset, the protein's own.
struct WholeChain {
  int length = 0;  // 0: Len
  std::optional<double> freq_mean;
  std::optional<double> freqG_mean;
};

struct Protein {
  int Len = 0;
  char StrA1[MAXRES] = {};   // residue letters
  char StrA2[MAXRES] = {};   // true class codes '0' H, '1' E, '2' C; '\0' when unknown
  FeatureTable Score = {};   // "pssm.txt"
  FeatureTable Score1 = {};  // "mtx"
  FeatureTable Score2 = {};  // "freqccw"
  FeatureTable Score3 = {};  // "profw"
  FeatureTable Score4 = {};  // "freqccwG"
  float nout[MAXRES][3] = {};  // first-stage outputs
  float pout[MAXRES][3] = {};  // second-stage outputs
  char prdA2[MAXRES] = {};     // predicted class per residue
  WholeChain chain;            // set only by a prediction run of a segment

  // The length the networks' length input is taken from.
  int chain_length() const { return chain.length > 0 ? chain.length : Len; }

  // The table each feature kind fills, in FeatureKind order.
  const FeatureTable& table(FeatureKind kind) const { return this->*kTables[static_cast<int>(kind)]; }
  FeatureTable& table(FeatureKind kind) { return this->*kTables[static_cast<int>(kind)]; }

 private:
  static constexpr FeatureTable Protein::*kTables[] = {&Protein::Score, &Protein::Score1, &Protein::Score2,
                                                       &Protein::Score3, &Protein::Score4};
};

}  // namespace quorin
