/*
 * Opens a file, reads its count and squashes its table, reporting faults through ctx. A missing
 * count does not end the reading: read_profile stops only on refused, and otherwise reads as many
 * rows as Len already held.
 */
#include "input/reader_steps.hpp"

#include <cstdio>

#include "input/logistic.hpp"
#include "input/number_scan.hpp"

namespace quorin {

bool open_input(const char* path, InputFile& file, ReadContext& ctx) {
  ctx.begin();
  if (file.open(path)) return true;
  if (ctx.messages != nullptr) std::fprintf(ctx.messages, "cannot open file %s\n", path);
  return false;
}

CountLine read_count_line(const char* path, LineReader& lines, ReadContext& ctx, int& len) {
  if (!lines.next()) {
    ctx.damage(path, 1, "expected the residue count, found an empty file");
    return CountLine::missing;
  }
  const char* p = lines.text();
  long count = 0;
  if (!scan_int(p, count)) {
    ctx.damage(path, 1, "expected the residue count, found \"%.*s\"", static_cast<int>(lines.size()), lines.text());
    return CountLine::missing;
  }
  // Tested while still a long, so a huge count cannot wrap into range when narrowed to int.
  if (count < 0 || count > MAX_RESIDUES) {
    ctx.damage(path, 1, "residue count %ld is outside 0 to %d", count, MAX_RESIDUES);
    return CountLine::refused;
  }
  len = static_cast<int>(count);
  ctx.count = len;
  return CountLine::ok;
}

void squash_rows(FeatureTable& table, int len, int ncol) {
  if (len <= 0) return;
  // Covers whole rows of 21 values, so len 2 passes 42; an unused column 20 is squashed too and
  // has to be zeroed afterwards.
  logistic_many(table[1], table[1], static_cast<std::size_t>(len) * NCOL);
  if (ncol < NCOL)
    for (int r = 1; r <= len; ++r) table[r][20] = 0.0f;
}

}  // namespace quorin
