// Second stage: a window of first-stage scores, 5 slots per position.
#include "net/layers.hpp"
#include "net/stages.hpp"

namespace quorin {

void FeedNet1(Stage2& s, const Protein& protein, int i) {
  const float length = length_input(protein.Len);
  for (int q = 0; q < kPositions2; ++q) {
    const int p = i - HALFWIN + q;
    const bool in_chain = p >= 1 && p <= protein.Len;
    float* slot = s.im1 + q * kSlotsPerPosition2;
    for (int k = 0; k < NOUT; ++k) slot[k] = in_chain ? protein.nout[p][k] : 0.0f;
    slot[3] = in_chain ? 0.0f : 1.0f;  // out-of-chain flag
    slot[4] = length;
  }
  set_target(s.tgtout, protein.StrA2[i]);
}

void Netout1(Stage2& s, const Params& p) {
  layers::hidden_sums<NIN2, NHID2>(s.im1, p.v1, s.im2);
  layers::squash(s.im2, s.mout2);
  layers::outputs(s.mout2, p.v2, s.im3, s.mout);
}

void trainNet1(const Stage2& s, Params& p) {
  float delta_h[NHID2];
  layers::output_step(s.tgtout, s.mout, s.mout2, p.v2, p.dv2, delta_h);
  layers::hidden_step<NIN2, NHID2>(s.im1, delta_h, p.dv1);
}

}  // namespace quorin
