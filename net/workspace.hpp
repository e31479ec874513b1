#pragma once
// All state of a run: the protein record, both networks, their per-residue
// work vectors and the arrays of the whole-protein passes. Allocated once per
// run; nothing is allocated per protein.
#include <cstddef>
#include <memory>
#include <new>

#include "input/protein.hpp"
#include "net/params.hpp"
#include "net/stages.hpp"

namespace quorin {

// Work arrays of the blocked passes, sized for the longest protein. Residue r
// is row r - 1 of the per-residue arrays.
struct Batch {
  // Per-position input rows from residue 1 - HALFWIN to the last one a window
  // reaches: the window of residue r is the run of NIN (or 5 * kPositions2)
  // floats that starts at row r - 1.
  static constexpr int kWindowRows = MAXRES + 2 * HALFWIN;
  alignas(64) float windows1[kWindowRows * kSlotsPerPosition];
  alignas(64) float windows2[kWindowRows * kSlotsPerPosition2];
  // Hidden sums, activations and error terms, NHID_STORED floats a row (the
  // second stage uses NHID2_STORED of them).
  alignas(64) float sums[MAXRES * NHID_STORED];
  alignas(64) float act[MAXRES * NHID_STORED];
  alignas(64) float delta[MAXRES * NHID_STORED];
  // The output layer as products of the same kernels: three outputs padded
  // to one vector of kOutColumns, and w2 laid out for both directions.
  static constexpr int kOutColumns = 16;
  alignas(64) float out_sums[MAXRES][kOutColumns];
  alignas(64) float out_delta[MAXRES][kOutColumns];  // zero past the three outputs
  float out[MAXRES][NOUT];
  alignas(64) float w2_columns[NHID][kOutColumns];   // w2[h][o] at [h][o], zero past o = 2
  alignas(64) float w2_rows[NOUT][NHID_STORED];      // w2[h][o] at [o][h], zero past the hidden units
  alignas(64) float out_gradient[NHID][kOutColumns];
};

// Work arrays of the forward passes of one protein on one thread, beside
// the batch: whole windows, and the hidden and output layers of a block of
// residues at a time, which is all the forward pass needs at once. Small
// enough to keep one per protein that is worked on at the same time.
struct ForwardArrays {
  static constexpr int kBlockRows = 240;  // a multiple of every kernel set's tile height
  alignas(64) float windows1[Batch::kWindowRows * kSlotsPerPosition];
  alignas(64) float windows2[Batch::kWindowRows * kSlotsPerPosition2];
  alignas(64) float sums[kBlockRows * NHID_STORED];
  alignas(64) float act[kBlockRows * NHID_STORED];
  alignas(64) float out_sums[kBlockRows][Batch::kOutColumns];
  alignas(64) float w2_columns[NHID][Batch::kOutColumns];
};

// One protein worked on by one thread while the weights hold still: its
// record, and the arrays both paths of the forward passes need.
struct ProteinWork {
  Protein protein{};
  Stage1 stage1{};
  Stage2 stage2{};
  ForwardArrays arrays;
};

// Memory for the large records, mapped as the workspace is (see below).
void* map_record(std::size_t size);
void unmap_record(void* record, std::size_t size);

template <typename T>
struct ReleaseMapped {
  void operator()(T* record) const {
    if (record == nullptr) return;
    record->~T();
    unmap_record(record, sizeof(T));
  }
};
template <typename T>
using MappedPtr = std::unique_ptr<T, ReleaseMapped<T>>;
template <typename T>
MappedPtr<T> create_mapped() {
  return MappedPtr<T>(new (map_record(sizeof(T))) T);
}
using ProteinWorkPtr = MappedPtr<ProteinWork>;

struct Workspace;
struct ReleaseWorkspace {
  void operator()(Workspace* ws) const;
};
using WorkspacePtr = std::unique_ptr<Workspace, ReleaseWorkspace>;

struct Workspace {
  Protein protein{};
  Params params{};
  Stage1 stage1{};
  Stage2 stage2{};
  // Every pass writes what it reads of the batch, so it is not cleared: its
  // pages are touched only as far as the longest protein reaches.
  Batch batch;

  // Backed by huge pages where the system offers them: a few faults instead
  // of thousands, which keeps a short prediction run quick, and fewer
  // translation misses on the large arrays.
  static WorkspacePtr create();
};

}  // namespace quorin
