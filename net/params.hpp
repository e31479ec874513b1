#pragma once
// The parameter store: both networks' weights, their gradient accumulators
// (d...) and their momenta (D...), with initialisation and the momentum update.
#include "variant.hpp"

namespace quorin {

using variant::HALFWIN;
using variant::NIN;
inline constexpr int NHID = 150;
inline constexpr int NIN2 = 75;
inline constexpr int NHID2 = 40;
inline constexpr int NOUT = 3;
// Weights of both networks for a first stage of nin inputs: what a weight file holds.
constexpr int weight_count(int nin) { return nin * NHID + NHID * NOUT + NIN2 * NHID2 + NHID2 * NOUT; }
inline constexpr int kWeightCount = weight_count(NIN);

struct Params {
  float w1[NIN][NHID], dw1[NIN][NHID], Dw1[NIN][NHID];
  float w2[NHID][NOUT], dw2[NHID][NOUT], Dw2[NHID][NOUT];
  float v1[NIN2][NHID2], dv1[NIN2][NHID2], Dv1[NIN2][NHID2];
  float v2[NHID2][NOUT], dv2[NHID2][NOUT], Dv2[NHID2][NOUT];
};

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
