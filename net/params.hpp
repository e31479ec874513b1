#pragma once
// The parameter store: both networks' weights, their gradient accumulators
// (d...) and their momenta (D...), with initialisation and the momentum update.
#include <array>

#include "input/protein.hpp"
#include "variant.hpp"

namespace quorin {

using variant::HALFWIN;
// A window position gives the first stage one block of inputs per profile
// kind: the kind's 21 table values and the length input.
inline constexpr int kSlotsPerBlock = NCOL + 1;
constexpr int first_stage_inputs(const ProgramShape& program) {
  return 2 * program.HALFWIN * static_cast<int>(program.blocks.size()) * kSlotsPerBlock;
}
inline constexpr int NIN = first_stage_inputs(variant::kShape);
inline constexpr int NHID = 150;
inline constexpr int NIN2 = 75;
inline constexpr int NHID2 = 40;
inline constexpr int NOUT = 3;
// Weights of both networks for a first stage of nin inputs: what a weight file holds.
constexpr int weight_count(int nin) { return nin * NHID + NHID * NOUT + NIN2 * NHID2 + NHID2 * NOUT; }
inline constexpr int kWeightCount = weight_count(NIN);

// Rows of w1 and v1 (and their accumulators and momenta) are stored with the
// hidden units rounded up to whole vectors of 16 floats, so that the blocked
// kernels work on aligned rows without remainders. The extra columns hold
// zeros that stay zero: no output reads them, no gradient reaches them, and
// the weight file does not hold them.
inline constexpr int NHID_STORED = 160;
inline constexpr int NHID2_STORED = 48;

struct Params {
  alignas(64) float w1[NIN][NHID_STORED];
  alignas(64) float dw1[NIN][NHID_STORED];
  alignas(64) float Dw1[NIN][NHID_STORED];
  float w2[NHID][NOUT], dw2[NHID][NOUT], Dw2[NHID][NOUT];
  alignas(64) float v1[NIN2][NHID2_STORED];
  alignas(64) float dv1[NIN2][NHID2_STORED];
  alignas(64) float Dv1[NIN2][NHID2_STORED];
  float v2[NHID2][NOUT], dv2[NHID2][NOUT], Dv2[NHID2][NOUT];
};

// One weight array as stored: rows x cols weights, rows stride floats apart.
template <typename T>
struct WeightMatrix {
  T* data;
  int rows, cols, stride;
  T& operator()(int i, int j) const { return data[i * stride + j]; }
  int count() const { return rows * cols; }
  // The k-th weight in row-major order of the weights alone.
  T& operator[](int k) const { return (*this)(k / cols, k % cols); }
};

// w1, w2, v1 and v2 in the order of the weight file.
std::array<WeightMatrix<float>, 4> weight_matrices(Params& p);
std::array<WeightMatrix<const float>, 4> weight_matrices(const Params& p);

// The name of the first weight table ("w1", "w2", "v1", "v2") that holds a
// weight that is not a finite number, or nullptr when every weight is finite.
const char* non_finite_weights(const Params& p);

// Draw from the process's unseeded drand48 in a fixed order, all of the first
// stage before any of the second: every training run starts from the same weights.
void initNet(Params& p);
void initNet1(Params& p);

// One weight: step = 0.9 * last step + 0.001 * accumulated gradient, formed in
// double and rounded once; the accumulator is left alone.
void change(float& w, const float& dw, float& D);
void changeWgt(Params& p);   // first stage, then clears dw1 and dw2
void changeWgt1(Params& p);  // second stage, then clears dv1 and dv2

}  // namespace quorin
