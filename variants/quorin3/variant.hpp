#pragma once
// Build constants of quorin3: a 12-residue first-stage window with four
// profile kinds per residue.
#include "variants/programs.hpp"

namespace quorin::variant {

inline constexpr Program kProgram = Program::quorin3;
inline constexpr const ProgramShape& kShape = kPrograms[static_cast<int>(kProgram)];
inline constexpr const char* kProgramName = kShape.name;
inline constexpr int HALFWIN = kShape.HALFWIN;
inline constexpr auto& kBlocks = kQuorin3Blocks;

}  // namespace quorin::variant
