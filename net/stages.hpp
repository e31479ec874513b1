#pragma once
// The two network stages. Each has its work vectors, rewritten for every
// residue, and three steps: encode the window of residue i (FeedNet), run
// forward (Netout), add the residue's gradient to the accumulators (trainNet).
#include <iterator>

#include "input/protein.hpp"
#include "net/params.hpp"

namespace quorin {

inline constexpr int kBlocksPerPosition = static_cast<int>(std::size(variant::kBlocks));
inline constexpr int kSlotsPerPosition = kSlotsPerBlock * kBlocksPerPosition;
static_assert(NIN == 2 * HALFWIN * kSlotsPerPosition, "NIN must match the window");

// Second stage: 5 slots per position (H, E, C scores, out-of-chain flag,
// length input), as many positions as fit, at most the first stage's count.
inline constexpr int kSlotsPerPosition2 = 5;
inline constexpr int kPositions2 =
    (NIN2 / kSlotsPerPosition2 < 2 * HALFWIN) ? NIN2 / kSlotsPerPosition2 : 2 * HALFWIN;

struct Stage1 {
  float in1[NIN] = {};
  float in2[NHID] = {};
  float out2[NHID] = {};
  float in3[NOUT] = {};
  float out[NOUT] = {};
  float tgtout[NOUT] = {};  // written by the encoder, read by the gradient step
};

struct Stage2 {
  float im1[NIN2] = {};  // slots past kPositions2 * 5 are never written
  float im2[NHID2] = {};
  float mout2[NHID2] = {};
  float im3[NOUT] = {};
  float mout[NOUT] = {};
  float tgtout[NOUT] = {};
};

// Length input: Len in single precision divided by 1000 in single precision.
inline float length_input(int len) { return static_cast<float>(len) / 1000.0f; }

// Target from a class code: one-hot for '0', '1', '2'; all zero otherwise.
inline void set_target(float (&target)[NOUT], char code) {
  for (float& t : target) t = 0.0f;
  if (code >= '0' && code <= '2') target[code - '0'] = 1.0f;
}

// The input slots of window position p (a residue number, possibly outside
// 1..Len): one position of FeedNet's window, and of FeedNet1's.
void encode_position(const Protein& protein, int p, float* slots);
void encode_position2(const Protein& protein, int p, float* slots);

void FeedNet(Stage1& s, const Protein& protein, int i);
void Netout(Stage1& s, const Params& p);
void trainNet(const Stage1& s, Params& p);

void FeedNet1(Stage2& s, const Protein& protein, int i);
void Netout1(Stage2& s, const Params& p);
void trainNet1(const Stage2& s, Params& p);

}  // namespace quorin
