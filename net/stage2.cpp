// Second stage: a window of first-stage scores, 5 slots per position.
#include "net/layers.hpp"
#include "net/stages.hpp"

namespace quorin {

void encode_position2(const Protein& protein, int p, float* slots) {
  const bool in_chain = p >= 1 && p <= protein.Len;
  for (int k = 0; k < NOUT; ++k) slots[k] = in_chain ? protein.nout[p][k] : 0.0f;
  // Tells a position off the chain from a residue whose three scores are near zero.
  slots[3] = in_chain ? 0.0f : 1.0f;  // out-of-chain flag
  slots[4] = length_input(protein.chain_length());
}

// Reads nout on both sides of i, so the first stage must have finished the whole protein. With
// HALFWIN 6 the window is 12 positions, 60 slots, and im1[60] to im1[74] keep their initial zeros.
void FeedNet1(Stage2& s, const Protein& protein, int i) {
  for (int q = 0; q < kPositions2; ++q) encode_position2(protein, i - HALFWIN + q, s.im1 + q * kSlotsPerPosition2);
  set_target(s.tgtout, protein.StrA2[i]);
}

void Netout1(Stage2& s, const Params& p) {
  layers::hidden_sums<NIN2, NHID2>(s.im1, p.v1, s.im2);
  layers::squash(s.im2, s.mout2);
  layers::outputs(s.mout2, p.v2, s.im3, s.mout);
}

void trainNet1(const Stage2& s, Params& p) {
  float delta_h[NHID2];
  // Comes first because the hidden step needs the delta_h it fills.
  layers::output_step(s.tgtout, s.mout, s.mout2, p.v2, p.dv2, delta_h);
  layers::hidden_step<NIN2, NHID2>(s.im1, delta_h, p.dv1);
}

}  // namespace quorin
