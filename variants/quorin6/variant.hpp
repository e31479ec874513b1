#pragma once
// Build constants of quorin6: an 18-residue first-stage window with three
// profile kinds per residue ("freqccw" is read but feeds no input).
#include "input/feature_kind.hpp"

namespace quorin::variant {

inline constexpr const char* kProgramName = "quorin6";
inline constexpr int HALFWIN = 9;
inline constexpr FeatureKind kBlocks[] = {FeatureKind::mtx, FeatureKind::prof,
                                          FeatureKind::freqG};
inline constexpr int NIN = 1188;

}  // namespace quorin::variant
