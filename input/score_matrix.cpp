// Readers of the two position-specific score matrices: "pssm.txt" (fixed
// character positions) and "mtx" (blank-separated, NCBIstdaa field order).
#include <string>

#include "input/file_open.hpp"
#include "input/logistic.hpp"
#include "input/readers.hpp"
#include "input/text_scan.hpp"

namespace quorin {
namespace {

constexpr int kPssmHeadLines = 3;
constexpr size_t kPssmMinLine = 50;  // line feed included
constexpr int kMtxSkippedLines = 12;
constexpr int kMtxHeadLines = 2 + kMtxSkippedLines;  // count, sequence, skipped lines
constexpr int kMtxFields = 23;

// Column of Score1 for each "mtx" field 1..23; -1 for the fields that carry no
// amino acid of the table (gap, B, X).
constexpr int kMtxColumn[kMtxFields + 1] = {
    -1,                                    // (fields count from 1)
    -1, 0,  -1, 4,  3,  6,  13, 7, 8, 9, 11, 10,  // gap A B C D E F G H I K L
    12, 2,  14, 5,  1,  15, 16, 19, 17, -1, 18};  // M N P Q R S T V W X Y

void skip_lines(LineFile& lines, std::string& line, int n) {
  for (int k = 0; k < n && lines.next(line); ++k) {
  }
}

}  // namespace

int Read_pssm(const char* path, Protein& protein, ReadContext& ctx) {
  std::FILE* f = open_input(path, ctx);
  if (f == nullptr) return -1;
  LineFile lines(f);
  skip_lines(lines, ctx.line, kPssmHeadLines);
  protein.Len = 0;
  while (lines.next(ctx.line)) {
    size_t length = ctx.line.size() + (lines.ended_with_newline() ? 1 : 0);
    if (length < kPssmMinLine) break;
    if (protein.Len == MAX_RESIDUES) {
      ctx.damage(path, lines.line_number(),
                 "more than " + std::to_string(MAX_RESIDUES) + " residues; the rest is not read");
      break;
    }
    int r = ++protein.Len;
    protein.StrA1[r] = ctx.line[6];
    for (int j = 0; j < 20; ++j) {
      size_t start = 10 + 3 * static_cast<size_t>(j);
      const char* p = ctx.line.c_str() + (start < ctx.line.size() ? start : ctx.line.size());
      if (!scan_float(p, protein.Score[r][j]))
        ctx.damage(path, lines.line_number(),
                   "expected score " + std::to_string(j + 1) + " at character " +
                       std::to_string(start + 1));
      protein.Score[r][j] = logistic(protein.Score[r][j]);
    }
    protein.Score[r][20] = 0.0f;
  }
  ctx.count = protein.Len;
  std::fclose(f);
  return 0;
}

int Read_mtx(const char* path, Protein& protein, ReadContext& ctx) {
  std::FILE* f = open_input(path, ctx);
  if (f == nullptr) return -1;
  LineFile lines(f);
  if (read_count_line(path, lines, ctx, protein.Len) == CountLine::refused) {
    std::fclose(f);
    return 0;
  }
  const int len = protein.Len;
  const bool have_sequence = lines.next(ctx.line);
  if (len > 0 && (!have_sequence || ctx.line.size() < static_cast<size_t>(len)))
    ctx.damage(path, 2,
               "expected a sequence of " + std::to_string(len) + " letters, found " +
                   std::to_string(have_sequence ? ctx.line.size() : 0));
  for (int r = 1; have_sequence && r <= len && static_cast<size_t>(r) <= ctx.line.size(); ++r)
    protein.StrA1[r] = ctx.line[r - 1];
  skip_lines(lines, ctx.line, kMtxSkippedLines);

  long line_number = lines.line_number();
  for (int r = 1; r <= len; ++r) {
    // Past the end of the file the last line read is scanned again.
    if (lines.next(ctx.line)) {
      line_number = lines.line_number();
    } else {
      ctx.damage(path, kMtxHeadLines + r,
                 "expected " + std::to_string(len) + " score rows, the file ends after " +
                     std::to_string(r - 1));
    }
    float* row = protein.Score1[r];
    const char* p = ctx.line.c_str();
    int fields = 0;
    float value;
    while (fields < kMtxFields && scan_float(p, value)) {
      ++fields;
      if (kMtxColumn[fields] >= 0) row[kMtxColumn[fields]] = value;
    }
    if (fields < kMtxFields)
      ctx.damage(path, line_number,
                 "expected at least " + std::to_string(kMtxFields) + " numbers, found " +
                     std::to_string(fields));
    for (int k = 0; k < 20; ++k) row[k] = logistic(row[k] / 100.0f);
    row[20] = 0.0f;
  }
  std::fclose(f);
  return 0;
}

}  // namespace quorin
