/*
 * Runs a fast reader and its reference reader on one path, each into a ReaderSide of its own, and
 * describes the first difference found as text. What each side printed is collected after both
 * have run and before anything is compared. A file both readers accept alike must then still pass
 * unfit_for_a_network.
 */
#include "tests/reader_comparison.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "input/reference_readers.hpp"

namespace quorin::testing {

// The first five entries must follow the numeric order of FeatureKind, because compare_readers
// uses a kind as an index here to name the table that differs.
const ReaderPair kReaderPairs[6] = {
    {"pssm.txt", FeatureKind::pssm, Read_pssm, reference::Read_pssm},
    {"mtx", FeatureKind::mtx, Read_mtx, reference::Read_mtx},
    {"freqccw", FeatureKind::freq, Read_freq, reference::Read_freq},
    {"profw", FeatureKind::prof, Read_prof, reference::Read_prof},
    {"freqccwG", FeatureKind::freqG, Read_freqG, reference::Read_freqG},
    {"sec.dat", FeatureKind::pssm, Read_sec, reference::Read_sec}};

// Messages and notices share one temporary file, so their order relative to each other is compared
// too.
ReaderSide::ReaderSide() : protein_(std::make_unique<Protein>()), messages_(std::tmpfile(), std::fclose) {
  ctx.messages = messages_.get();
  ctx.notices = messages_.get();
  ctx.label_letters = label_letters;
}

void ReaderSide::take_printed() {
  std::FILE* f = messages_.get();
  std::fflush(f);
  std::rewind(f);
  printed.clear();
  for (int c; (c = std::fgetc(f)) != EOF;) printed.push_back(static_cast<char>(c));
  // Rewinding before the cut makes the next output start at byte 0; written at the old position,
  // it would follow a gap of zero bytes.
  std::rewind(f);
  if (::ftruncate(::fileno(f), 0) != 0) printed += "(messages not cleared)";
}

namespace {

// Bit for bit, except that any two NaNs are the same value: the sign of a NaN
// that arithmetic makes from an infinity (infinity minus infinity) is left to
// the compiler, and a file that holds one is refused anyway.
bool same_values(const FeatureTable& a, const FeatureTable& b, int rows) {
  // Comparing bytes tells 0.0 from -0.0, which == would call equal.
  for (int r = 0; r < rows; ++r)
    for (int k = 0; k < NCOL; ++k)
      if (std::memcmp(&a[r][k], &b[r][k], sizeof(float)) != 0 && !(std::isnan(a[r][k]) && std::isnan(b[r][k])))
        return false;
  return true;
}

constexpr FeatureKind kKinds[] = {FeatureKind::pssm, FeatureKind::mtx, FeatureKind::freq, FeatureKind::prof,
                                  FeatureKind::freqG};

// What a network may be given from a file the reader let pass.
std::string unfit_for_a_network(const ReaderPair& pair, const Protein& p) {
  // The "sec.dat" pair carries the pssm kind although it fills no table, and pssm values are not
  // held to being finite.
  if (pair.fast == Read_sec || pair.kind == FeatureKind::pssm) return "";
  // Len bounds the loop below, so it is checked before any row is read.
  if (p.Len < 0 || p.Len > MAX_RESIDUES) return "a count the record cannot hold passed";
  const FeatureTable& table = p.table(pair.kind);
  for (int r = 1; r <= p.Len; ++r)
    for (int k = 0; k < NCOL; ++k)
      if (!std::isfinite(table[r][k])) return "a value that is not finite passed";
  return "";
}

}  // namespace

std::string compare_readers(const ReaderPair& pair, const std::string& path, ReaderSide& fast, ReaderSide& plain,
                            int rows) {
  const int fast_result = pair.fast(path.c_str(), fast.protein(), fast.ctx);
  const int plain_result = pair.plain(path.c_str(), plain.protein(), plain.ctx);
  const Protein& a = fast.protein();
  const Protein& b = plain.protein();
  fast.take_printed();
  plain.take_printed();
  if (fast_result != plain_result) return "results differ";
  if (fast.printed != plain.printed) return "printed messages differ: \"" + fast.printed + "\"";
  if (fast.ctx.damaged != plain.ctx.damaged || fast.ctx.problem != plain.ctx.problem ||
      fast.ctx.read_error != plain.ctx.read_error)
    return "problems differ: \"" + fast.ctx.problem + "\", plain \"" + plain.ctx.problem + "\"";
  // Looking at the fast side is enough, as both problems are known to be equal by now.
  if (fast.ctx.damaged && fast.ctx.problem.rfind(path, 0) != 0) return "a problem that does not name the file";
  if (fast.ctx.count != plain.ctx.count) return "declared counts differ";
  if (a.Len != b.Len) return "residue counts differ";
  if (std::memcmp(a.StrA1, b.StrA1, sizeof a.StrA1) != 0) return "letters differ";
  if (std::memcmp(a.StrA2, b.StrA2, sizeof a.StrA2) != 0) return "labels differ";
  if (std::memcmp(fast.label_letters, plain.label_letters, sizeof fast.label_letters) != 0)
    return "label letters differ";
  // With rows 0 and Len 120 this gives 121, rows 0 to 120. The clamp keeps at least row 0 and
  // stops at MAXRES, even if both readers left a count too large for the tables.
  const int compared = std::clamp(std::max({rows, a.Len + 1, b.Len + 1}), 1, MAXRES);
  for (FeatureKind kind : kKinds)
    if (!same_values(a.table(kind), b.table(kind), compared))
      return std::string("tables differ (") + kReaderPairs[static_cast<int>(kind)].name + ")";
  // A damaged file is refused, so its values need not suit a network.
  return fast.ctx.damaged ? "" : unfit_for_a_network(pair, a);
}

}  // namespace quorin::testing
