/*
 * Opens a reader's file and takes the residue count from its first line, reporting trouble through
 * the reader's context.
 */
#include "input/file_open.hpp"

#include <string>

#include "input/protein.hpp"
#include "input/text_scan.hpp"

namespace quorin {

std::FILE* open_input(const char* path, ReadContext& ctx) {
  ctx.begin();
  std::FILE* f = std::fopen(path, "r");
  if (f == nullptr && ctx.messages != nullptr) std::fprintf(ctx.messages, "cannot open file %s\n", path);
  return f;
}

CountLine read_count_line(const char* path, LineFile& lines, ReadContext& ctx, int& len) {
  if (!lines.next(ctx.line)) {
    ctx.damage(path, 1, "expected the residue count, found an empty file");
    return CountLine::missing;
  }
  const char* p = ctx.line.c_str();
  long count = 0;
  // Only the leading integer matters: "120 abc" gives 120.
  if (!scan_int(p, count)) {
    ctx.damage(path, 1, "expected the residue count, found \"" + ctx.line + "\"");
    return CountLine::missing;
  }
  // Checked while still a long, so that a huge number cannot wrap into range in the cast to int; 0
  // is accepted.
  if (count < 0 || count > MAX_RESIDUES) {
    ctx.damage(path, 1,
               "residue count " + std::to_string(count) + " is outside 0 to " +
                   std::to_string(MAX_RESIDUES));
    return CountLine::refused;
  }
  len = static_cast<int>(count);
  ctx.count = len;
  return CountLine::ok;
}

}  // namespace quorin
