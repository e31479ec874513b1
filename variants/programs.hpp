#pragma once
// What sets the programs of this source set apart: the half-width of the
// first-stage window and the profile kinds each window position reads. Each
// program is built with its own (variants/<name>/variant.hpp picks it); the
// weight-file loader knows them all, to recognise another program's file.
#include <span>

#include "input/feature_kind.hpp"

namespace quorin {

enum class Program { quorin3, quorin6 };

struct ProgramShape {
  Program program;
  const char* name;
  int HALFWIN;
  std::span<const FeatureKind> blocks;  // the profile kinds of a window position, in input order
};

inline constexpr FeatureKind kQuorin3Blocks[] = {FeatureKind::mtx, FeatureKind::freq, FeatureKind::prof,
                                                 FeatureKind::freqG};
// "freqccw" is read but feeds no input.
inline constexpr FeatureKind kQuorin6Blocks[] = {FeatureKind::mtx, FeatureKind::prof, FeatureKind::freqG};

// In Program order.
inline constexpr ProgramShape kPrograms[] = {{Program::quorin3, "quorin3", 6, kQuorin3Blocks},
                                             {Program::quorin6, "quorin6", 9, kQuorin6Blocks}};

}  // namespace quorin
