#pragma once
// Held-out evaluation: both stages over every protein of a list, counting the
// residues whose predicted class equals the true class.
#include <cstdio>
#include <string>

#include "driver/listed_protein.hpp"
#include "driver/progress.hpp"
#include "driver/protein_list.hpp"
#include "net/passes.hpp"

namespace quorin {

struct Counters {
  int Ntotal = 0;  // residues scored
  int Ngood = 0;   // right after the first stage
  int Mgood = 0;   // right after the second stage
  int npt = 0;     // identifiers read from the list
};

// Index of the first largest of n scores; -1 when none exceeds -9999.9.
int Max(const float* values, int n);

// "net1=%d(%7.5f) net2=%d(%7.5f) %d(%d)\n" with single-precision quotients,
// in a buffer of its own.
struct ReportLine {
  char text[160];
  int length;
};
ReportLine report_line(const Counters& c);

class ProteinRing;

struct EvalContext {
  Workspace& ws;
  ProteinLoader& loader;
  const std::string& data_root;
  std::FILE* out;  // reader and skip messages, the report line
  Progress* progress = nullptr;
  int epoch = 0;
  int proteins = 0;  // identifiers in the list, for the progress line
  std::string id;    // the identifier being read, its capacity kept from list to list
  std::string failure;  // why the run must stop: a read of a list or a protein file failed
  // With two threads or more: the records in which the threads take whole
  // proteins at once through the passes that change no weight they read.
  ProteinRing* ring = nullptr;
};

// Reads the list from where it stands to its end into c and prints the report
// line. Unusable proteins are skipped with a message and count only in npt.
// False, with ctx.failure set and no report line, when a read failed.
bool Test(ProteinList& list, EvalContext& ctx, Counters& c);

// Reads listed protein id: usable, skipped (with the skip line printed), or
// unreadable (ctx.failure says why).
enum class Listed { usable, skipped, unreadable };
Listed load_listed(const std::string& id, EvalContext& ctx);
// The same into another record than the workspace's.
Listed load_listed(const std::string& id, EvalContext& ctx, Protein& protein);

// "skipping ID: REASON"; with no reason, that the identifier is no plain
// directory name.
void print_skip_line(std::FILE* out, const std::string& id, const char* reason);

}  // namespace quorin
