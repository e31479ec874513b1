#pragma once
// The network work on one whole protein, as the runs need it. On the
// reference path every residue goes through FeedNet, Netout and trainNet (or
// their second-stage twins) in turn; on the blocked paths the residues of a
// protein go through each layer together, spread over the threads. Both give
// the same bits.
#include "net/workspace.hpp"

namespace quorin {

// nout[1..Len] from the first stage.
void first_stage_pass(Workspace& ws);
// nout[1..Len], then pout[1..Len] from the second stage.
void both_stages_pass(Workspace& ws);
// The first-stage training of one protein: the gradients of all its residues
// summed, then changeWgt (also when Len is 0 or less).
void train_first_stage_pass(Workspace& ws);
// The second-stage training of one protein: when Len > 0 the first stage
// fills nout and the second stage's gradients of all residues are summed;
// then changeWgt1.
void train_second_stage_pass(Workspace& ws);

}  // namespace quorin
