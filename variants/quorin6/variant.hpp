#pragma once
// Build constants of quorin6: an 18-residue first-stage window with three
// profile kinds per residue ("freqccw" is read but feeds no input).
#include "variants/programs.hpp"

namespace quorin::variant {

inline constexpr Program kProgram = Program::quorin6;
inline constexpr const ProgramShape& kShape = kPrograms[static_cast<int>(kProgram)];
inline constexpr const char* kProgramName = kShape.name;
inline constexpr int HALFWIN = kShape.HALFWIN;
inline constexpr auto& kBlocks = kQuorin6Blocks;

}  // namespace quorin::variant
