#pragma once
// The readers held to the plain reference readers: one comparison, for the
// tests and the fuzz targets alike.
#include <cstdio>
#include <memory>
#include <string>

#include "input/protein.hpp"
#include "input/read_context.hpp"
#include "input/readers.hpp"

namespace quorin::testing {

struct ReaderPair {
  const char* name;  // the file it reads
  FeatureKind kind;  // the table it fills; none for "sec.dat"
  Reader fast;
  Reader plain;
};

// In the fixed read order, "sec.dat" last.
extern const ReaderPair kReaderPairs[6];
inline constexpr const ReaderPair& kLabelPair = kReaderPairs[5];

// One reader's side of a comparison: the record it reads into, its context,
// and what it prints, into a file of its own.
class ReaderSide {
 public:
  ReaderSide();
  Protein& protein() { return *protein_; }
  ReadContext ctx;
  char label_letters[MAXRES] = {};  // the letters "sec.dat" gives, through ctx
  std::string printed;  // what the reader printed in the last comparison
  // Takes what the reader printed since the last call into printed.
  void take_printed();

 private:
  std::unique_ptr<Protein> protein_;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> messages_;
};

// Reads path with both readers of the pair, each into its own side (whose
// records must hold the same before), and returns what differs, empty when
// nothing does: the result, what they printed, the problem they report, the
// count the file declared, the residue count, letters (those of "sec.dat"
// too) and labels, and every table in rows 0 to Len and at least to rows - 1
// (bit for bit, any two NaNs alike; a reader writes no row past its count).
// And what a feature reader lets pass must be what a network may be given: a
// count the record holds and finite values.
std::string compare_readers(const ReaderPair& pair, const std::string& path, ReaderSide& fast, ReaderSide& plain,
                            int rows = MAXRES);

}  // namespace quorin::testing
