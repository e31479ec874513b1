/*
 * Draws starting weights, applies momentum steps and looks for weights that are not finite, for
 * the two nets held in one Params: w1 with w2, and v1 with v2. A step reads the gradients from the
 * dw and dv arrays, adds to the weights through change and clears those gradients. The Dw and Dv
 * arrays carry each step into the next.
 */
#include "net/params.hpp"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace quorin {
namespace {

// drand48 gives [0, 1), so a draw of 0.25 becomes 0.05 and weights stay within about 0.1 of zero.
// The sequence is shared, so reordering draws changes the weights a seed yields.
float draw_weight() { return static_cast<float>((0.5 - ::drand48()) * 0.2); }

// Draws the first cols columns of every row; the stored padding stays zero.
template <int Rows, int Cols>
void draw(float (&w)[Rows][Cols], float (&D)[Rows][Cols], int cols) {
  for (int i = 0; i < Rows; ++i)
    for (int j = 0; j < cols; ++j) {
      w[i][j] = draw_weight();
      D[i][j] = 0.0f;
    }
}

// Padding columns take part: with zero weight, gradient and momentum their
// step is zero.
template <int Rows, int Cols>
void apply(float (&w)[Rows][Cols], float (&dw)[Rows][Cols], float (&D)[Rows][Cols]) {
  for (int i = 0; i < Rows; ++i)
    for (int j = 0; j < Cols; ++j) change(w[i][j], dw[i][j], D[i][j]);
  // dw is a reference to an array, so sizeof covers the whole matrix.
  std::memset(dw, 0, sizeof dw);
}

template <typename P, typename T>
std::array<WeightMatrix<T>, 4> matrices(P& p) {
  return {WeightMatrix<T>{&p.w1[0][0], NIN, NHID, NHID_STORED}, WeightMatrix<T>{&p.w2[0][0], NHID, NOUT, NOUT},
          WeightMatrix<T>{&p.v1[0][0], NIN2, NHID2, NHID2_STORED}, WeightMatrix<T>{&p.v2[0][0], NHID2, NOUT, NOUT}};
}

}  // namespace

std::array<WeightMatrix<float>, 4> weight_matrices(Params& p) { return matrices<Params, float>(p); }
std::array<WeightMatrix<const float>, 4> weight_matrices(const Params& p) {
  return matrices<const Params, const float>(p);
}

void initNet(Params& p) {
  draw(p.w1, p.Dw1, NHID);
  draw(p.w2, p.Dw2, NOUT);
  std::memset(p.dw1, 0, sizeof p.dw1);
  std::memset(p.dw2, 0, sizeof p.dw2);
}

void initNet1(Params& p) {
  draw(p.v1, p.Dv1, NHID2);
  draw(p.v2, p.Dv2, NOUT);
}

void change(float& w, const float& dw, float& D) {
  // Summed in double and rounded once: D 0.01 and dw 2 give 0.009 + 0.002 = 0.011.
  const float s = static_cast<float>(0.9 * static_cast<double>(D) + 0.001 * static_cast<double>(dw));
  w = w + s;
  D = s;
}

void changeWgt(Params& p) {
  apply(p.w1, p.dw1, p.Dw1);
  apply(p.w2, p.dw2, p.Dw2);
}

void changeWgt1(Params& p) {
  apply(p.v1, p.dv1, p.Dv1);
  apply(p.v2, p.dv2, p.Dv2);
}

const char* non_finite_weights(const Params& p) {
  // Must keep the order in which matrices() lists the weights, since m indexes both.
  static constexpr const char* kNames[] = {"w1", "w2", "v1", "v2"};
  const auto matrices = weight_matrices(p);
  for (std::size_t m = 0; m < matrices.size(); ++m) {
    bool finite = true;
    for (int k = 0; k < matrices[m].count(); ++k) finite = finite && std::isfinite(matrices[m][k]);
    if (!finite) return kNames[m];
  }
  return nullptr;
}

}  // namespace quorin
