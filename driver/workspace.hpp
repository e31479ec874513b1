#pragma once
// All state of a run: the protein record, both networks and their work
// vectors. Allocated once per run; nothing is allocated per protein.
#include <memory>

#include "input/protein.hpp"
#include "net/params.hpp"
#include "net/stages.hpp"

namespace quorin {

struct Workspace {
  Protein protein;
  Params params;
  Stage1 stage1;
  Stage2 stage2;

  static std::unique_ptr<Workspace> create() { return std::make_unique<Workspace>(); }
};

// Runs the first stage over residues 1..Len into nout, then the second stage
// into pout: the second stage's window reads scores of residues after i.
void run_both_stages(Workspace& ws);
void run_first_stage(Workspace& ws);

}  // namespace quorin
