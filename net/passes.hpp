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

// The first-stage training with the next protein read meanwhile. Once a
// protein is read, prepare_first_stage_training readies what its training
// needs that depends on the protein alone (its windows); then
// train_first_stage_beside gives the bits of train_first_stage_pass on that
// protein, on every thread of the team while the last one first runs
// aside(context) and then joins in. What aside throws reaches the caller
// once the training is whole. Never called inside a piece of the team.
void prepare_first_stage_training(ProteinWork& work);
void train_first_stage_beside(Workspace& ws, ProteinWork& work, void (*aside)(void*), void* context);
template <typename Aside>
void train_first_stage_beside(Workspace& ws, ProteinWork& work, Aside& aside) {
  train_first_stage_beside(ws, work, [](void* a) { (*static_cast<Aside*>(a))(); }, &aside);
}

// The same passes for a protein that one thread takes on its own, while
// other threads work on other proteins: the record's nout[1..Len] (and
// pout[1..Len]) from the weights p, which nothing may change meanwhile.
void first_stage_alone(ProteinWork& work, const Params& p);
void both_stages_alone(ProteinWork& work, const Params& p);
// The second-stage training of ws on a protein whose nout[1..Len] the first
// stage has already filled: what train_second_stage_pass does after its
// first-stage forward pass (changeWgt1 alone when Len is 0 or less).
void train_second_stage_given_nout(Workspace& ws, const Protein& protein);

}  // namespace quorin
