#pragma once

namespace quorin {

// The five profile files of a protein, in the order every run reads them.
// The numbering is also the suffix of the table each one fills (Score, Score1..Score4).
enum class FeatureKind { pssm = 0, mtx = 1, freq = 2, prof = 3, freqG = 4 };

}  // namespace quorin
