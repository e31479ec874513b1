// First stage: a window of 2*HALFWIN residues, each position described by the
// variant's feature blocks (21 table values + the length input each).
#include <cstring>

#include "net/layers.hpp"
#include "net/stages.hpp"

namespace quorin {

// A position off either end of the chain gets zero table values but still the length input in each
// block.
void encode_position(const Protein& protein, int p, float* slots) {
  const float length = length_input(protein.chain_length());
  const bool in_chain = p >= 1 && p <= protein.Len;
  for (int b = 0; b < kBlocksPerPosition; ++b) {
    float* block = slots + b * kSlotsPerBlock;
    if (in_chain)
      std::memcpy(block, protein.table(variant::kBlocks[b])[p], NCOL * sizeof(float));
    else
      std::memset(block, 0, NCOL * sizeof(float));
    block[NCOL] = length;
  }
}

void FeedNet(Stage1& s, const Protein& protein, int i) {
  // The window runs from i - HALFWIN to i + HALFWIN - 1, one more residue before i than after it;
  // for i = 1 the first HALFWIN positions lie before the chain.
  for (int q = 0; q < 2 * HALFWIN; ++q) encode_position(protein, i - HALFWIN + q, s.in1 + q * kSlotsPerPosition);
  set_target(s.tgtout, protein.StrA2[i]);
}

void Netout(Stage1& s, const Params& p) {
  layers::hidden_sums<NIN, NHID>(s.in1, p.w1, s.in2);
  layers::squash(s.in2, s.out2);
  layers::outputs(s.out2, p.w2, s.in3, s.out);
}

// Needs FeedNet and Netout to have run on s for the same residue: it reads in1, tgtout, out2 and
// out.
void trainNet(const Stage1& s, Params& p) {
  float delta_h[NHID];
  layers::output_step(s.tgtout, s.out, s.out2, p.w2, p.dw2, delta_h);
  layers::hidden_step<NIN, NHID>(s.in1, delta_h, p.dw1);
}

}  // namespace quorin
