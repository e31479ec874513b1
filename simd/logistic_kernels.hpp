#pragma once
// Forms of logistic_many. The vector ones, each in a file compiled for its
// instruction set alone, compute 1/(1+exp(-x)) in double with their own
// exponential, accurate to a few units in the last place of a double, and
// round to single precision; where that double lies so close to the middle
// of two neighbouring floats that the rounding could differ from the scalar
// formula's, the lane is recomputed with the scalar formula. The result
// therefore equals logistic() bit for bit; a test checks every one of the
// 2^32 inputs.
#include <cstddef>

namespace quorin::logistic_kernels {

// The vector exponential runs on x clamped to [kLowest, kHighest]: above the
// upper bound 1 + exp(-x) is 1 in double and the result 1.0f, below the lower
// one the result is below half the smallest float and rounds to 0, for the
// clamped value as for every smaller x. Only NaN goes to the scalar formula.
inline constexpr double kLowest = -104.0;
inline constexpr double kHighest = 80.0;
// Rounding a double to single precision drops the low 29 bits of its
// mantissa. The result counts as safe when those bits lie farther than
// kMidpointUnits units of the double's last place from half of the dropped
// range: both the vector double and the scalar formula's are within a few
// units of the exact value (at most 4 and 2), so both round the same way.
inline constexpr long long kDroppedBits = (1LL << 29) - 1;
inline constexpr long long kHalfOfDropped = 1LL << 28;
inline constexpr long long kMidpointUnits = 128;
inline constexpr double kSmallestNormalFloat = 0x1p-126;

// The scalar formula, compiled outside the vector files: those must not emit
// inline functions that other files share, or the linker could pick their
// vector build for code that runs on any processor.
float scalar(float x);

// One value at a time, on any processor.
void portable(const float* x, float* y, std::size_t n);
void avx512(const float* x, float* y, std::size_t n);
void avx2(const float* x, float* y, std::size_t n);

}  // namespace quorin::logistic_kernels
