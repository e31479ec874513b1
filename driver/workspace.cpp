/*
 * Passes one protein through both networks in turn, the second pass starting once every residue
 * has its first-stage scores.
 */
#include "driver/workspace.hpp"

namespace quorin {

void run_first_stage(Workspace& ws) {
  Protein& protein = ws.protein;
  for (int i = 1; i <= protein.Len; ++i) {
    FeedNet(ws.stage1, protein, i);
    Netout(ws.stage1, ws.params);
    // stage1.out holds one residue's scores, so they are copied before moving on.
    for (int k = 0; k < NOUT; ++k) protein.nout[i][k] = ws.stage1.out[k];
  }
}

void run_both_stages(Workspace& ws) {
  run_first_stage(ws);
  Protein& protein = ws.protein;
  for (int i = 1; i <= protein.Len; ++i) {
    FeedNet1(ws.stage2, protein, i);
    Netout1(ws.stage2, ws.params);
    for (int k = 0; k < NOUT; ++k) protein.pout[i][k] = ws.stage2.mout[k];
  }
}

}  // namespace quorin
