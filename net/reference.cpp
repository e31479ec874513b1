// The forward passes and gradient steps with the loops in defining order.
#include "net/layers.hpp"
#include "net/stages.hpp"

namespace quorin {

namespace reference {

// Leaves out2 and out in s for trainNet, which has to run before the next residue overwrites them.
void Netout(Stage1& s, const Params& p) {
  layers::hidden_sums_reference(s.in1, p.w1, s.in2);
  layers::squash(s.in2, s.out2);
  layers::outputs(s.out2, p.w2, s.in3, s.out);
}

void trainNet(const Stage1& s, Params& p) {
  float delta_h[NHID];
  // Fills delta_h, which starts uninitialised, so this step has to come before the hidden step
  // that reads it.
  layers::output_step(s.tgtout, s.out, s.out2, p.w2, p.dw2, delta_h);
  layers::hidden_step_reference(s.in1, delta_h, p.dw1);
}

void Netout1(Stage2& s, const Params& p) {
  layers::hidden_sums_reference(s.im1, p.v1, s.im2);
  layers::squash(s.im2, s.mout2);
  layers::outputs(s.mout2, p.v2, s.im3, s.mout);
}

// Adds to dv1 and dv2 only; the weights move when changeWgt1 runs after the last residue.
void trainNet1(const Stage2& s, Params& p) {
  float delta_h[NHID2];
  layers::output_step(s.tgtout, s.mout, s.mout2, p.v2, p.dv2, delta_h);
  layers::hidden_step_reference(s.im1, delta_h, p.dv1);
}

}  // namespace reference
}  // namespace quorin
