#pragma once
// Build constants of quorin3: a 12-residue first-stage window with four
// profile kinds per residue.
#include "input/feature_kind.hpp"

namespace quorin::variant {

inline constexpr const char* kProgramName = "quorin3";
inline constexpr int HALFWIN = 6;
inline constexpr FeatureKind kBlocks[] = {FeatureKind::mtx, FeatureKind::freq,
                                          FeatureKind::prof, FeatureKind::freqG};
inline constexpr int NIN = 1056;

}  // namespace quorin::variant
