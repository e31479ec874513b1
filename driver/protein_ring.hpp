#pragma once
// Whole proteins per thread, for the passes in which the weights that a
// protein's forward pass reads hold still: the second-stage training (its
// first-stage forward passes read first-stage weights that only the
// first-stage pass changes) and the evaluation (which changes no weight).
// Each thread takes the next identifier of the list, reads that protein's
// files into a record of its own and takes it forward on its own; the
// calling thread also hands the records on in list order, so every message,
// count and second-stage update stands where reading in order puts it.
//
// The records are a ring made once per run. The list is a stream, read
// under a lock as positions are handed out; a position is handed out only
// once the record it lands in has been handed on, and position p of a pass
// always lands in record p % size, so a record's buffers grow in the first
// epoch and never after. Nothing is kept between passes: every pass reads
// every file.
#include <sys/types.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "driver/evaluation.hpp"
#include "driver/listed_protein.hpp"
#include "net/workspace.hpp"

namespace quorin {

// Text that readers print, kept to be printed later in list order: a stream
// onto a string whose capacity stays from protein to protein.
class CapturedText {
 public:
  explicit CapturedText(std::size_t reserve);
  ~CapturedText();
  CapturedText(const CapturedText&) = delete;
  CapturedText& operator=(const CapturedText&) = delete;
  std::FILE* stream() const { return file_; }
  // Writes what was kept to out, and forgets it.
  void print_to(std::FILE* out);

 private:
  static ssize_t write(void* cookie, const char* data, std::size_t size);
  std::string text_;
  std::FILE* file_;
};

// One protein as a thread of the ring reads and works on it. Nothing in it
// is cleared between proteins: a usable protein is what its own files make
// of it, whatever the record held before.
struct RingRecord {
  explicit RingRecord(std::FILE* notices_to);
  ProteinWorkPtr work;
  CapturedText out;      // "cannot open file" lines, for standard output
  CapturedText notices;  // the readers' notices
  ProteinLoader loader;
  std::string id;
  Listed listed = Listed::skipped;
  bool plain_id = true;
  int first_right = 0, second_right = 0;  // residues the evaluation found right
  std::atomic<unsigned> ready{0};         // list position + 1 of the protein whose work is done
};

class ProteinRing {
 public:
  // records: at least the threads that use it; notices_to: where the
  // readers' notices go, as a loader reading in order prints them.
  ProteinRing(int records, std::FILE* notices_to);
  int size() const { return static_cast<int>(records_.size()); }
  RingRecord& at(int position) { return *records_[static_cast<std::size_t>(position) % records_.size()]; }
  std::FILE* notices_to() const { return notices_to_; }

 private:
  std::vector<std::unique_ptr<RingRecord>> records_;
  std::FILE* notices_to_;
};

// Records for a team of `threads`: two each, since proteins differ widely in
// length and a thread that is done early goes on with the next while the
// one before it in the list is still worked on.
int ring_records(int threads);

// Reads the protein record.id names into the record, on any thread: its
// verdict goes to record.listed, its messages into the record.
void read_protein(RingRecord& record, const std::string& data_root);
// On the thread that prints, in list order: what reading the record's
// protein printed, and its skip line when it is skipped; sets ctx.failure
// when its files could not be read. Returns the verdict.
Listed print_messages(RingRecord& record, ProteinRing& ring, EvalContext& ctx);

// What a pass does with each protein.
class RingPass {
 public:
  // On any thread, once the protein's files are read and found usable.
  virtual void work(RingRecord& record) = 0;
  // On the calling thread, in list order, for every identifier, before its messages.
  virtual void begin(RingRecord& record) = 0;
  // On the calling thread, in list order, after its messages, when usable.
  virtual void use(RingRecord& record) = 0;

 protected:
  ~RingPass() = default;
};

// Runs the pass over the list from where it stands to its end on every
// thread of the team. False, with ctx.failure set, when a protein's file
// could not be read: nothing of the proteins after it was printed or used.
// A list that fails to read ends the pass like its end, as list.failed()
// then tells.
bool run_ring_pass(ProteinRing& ring, ProteinList& list, EvalContext& ctx, RingPass& pass);

}  // namespace quorin
