// Readers of the two position-specific score matrices: "pssm.txt" (fixed
// character positions) and "mtx" (blank-separated, NCBIstdaa field order).
#include "input/number_scan.hpp"
#include "input/reader_steps.hpp"
#include "input/readers.hpp"
#include "input/row_reader.hpp"

namespace quorin {
namespace {

constexpr int kPssmHeadLines = 3;
constexpr size_t kPssmMinLine = 50;  // line feed included
constexpr int kMtxSkippedLines = 12;

// A "pssm.txt" score as the table writes it, an integer right-aligned in its
// three characters (blanks, an optional sign, digits), followed by a character
// that cannot continue a number: read without the branches of a scan, which
// the varying widths of the scores would keep mispredicting. False for
// anything else, which the scan then reads. Needs the character after the three.
bool convert_pssm_score(const char* at, float& value) {
  const unsigned d0 = static_cast<unsigned char>(at[0]) - unsigned{'0'};
  const unsigned d1 = static_cast<unsigned char>(at[1]) - unsigned{'0'};
  const unsigned d2 = static_cast<unsigned char>(at[2]) - unsigned{'0'};
  const bool digit0 = d0 < 10, digit1 = d1 < 10;
  const bool sign0 = at[0] == '-' || at[0] == '+', sign1 = at[1] == '-' || at[1] == '+';
  const bool blank0 = is_blank(at[0]), blank1 = is_blank(at[1]);
  const bool shape = d2 < 10 && ((digit1 && (digit0 || sign0 || blank0)) || ((sign1 || blank1) && blank0));
  const char after = at[3];
  const bool ends = is_blank(after) || after == '\0' || after == '-' || after == '+';
  if (!(shape && ends)) return false;
  const float magnitude = static_cast<float>(d2 + (digit1 ? 10 * d1 : 0) + (digit0 ? 100 * d0 : 0));
  value = at[0] == '-' || at[1] == '-' ? -magnitude : magnitude;
  return true;
}

void skip_lines(LineReader& lines, int n) {
  for (int k = 0; k < n && lines.next(); ++k) {
  }
}

}  // namespace

int Read_pssm(const char* path, Protein& protein, ReadContext& ctx) {
  InputFile file;
  if (!open_input(path, file, ctx)) return -1;
  LineReader lines(file, path, ctx);
  skip_lines(lines, kPssmHeadLines);
  protein.Len = 0;
  while (lines.next()) {
    const size_t size = lines.size();
    if (size + (lines.ended_with_newline() ? 1 : 0) < kPssmMinLine) break;
    if (protein.Len == MAX_RESIDUES) {
      ctx.damage(path, lines.line_number(), "more than %d residues; the rest is not read", MAX_RESIDUES);
      break;
    }
    int r = ++protein.Len;
    const char* line = lines.text();
    protein.StrA1[r] = line[6];
    for (int j = 0; j < 20; ++j) {
      size_t start = 10 + 3 * static_cast<size_t>(j);
      if (start + 3 <= size && convert_pssm_score(line + start, protein.Score[r][j])) continue;
      const char* p = line + (start < size ? start : size);
      if (!scan_float(p, protein.Score[r][j]))
        ctx.damage(path, lines.line_number(), "expected score %d at character %zu", j + 1, start + 1);
    }
  }
  squash_rows(protein.Score, protein.Len, 20);
  ctx.count = protein.Len;
  return 0;
}

int Read_mtx(const char* path, Protein& protein, ReadContext& ctx) {
  InputFile file;
  if (!open_input(path, file, ctx)) return -1;
  LineReader lines(file, path, ctx);
  if (read_count_line(path, lines, ctx, protein.Len) == CountLine::refused) return 0;
  const int len = protein.Len;
  const bool have_sequence = lines.next();
  const size_t sequence = have_sequence ? lines.size() : 0;
  if (len > 0 && sequence < static_cast<size_t>(len))
    ctx.damage(path, 2, "expected a sequence of %d letters, found %zu", len, sequence);
  for (int r = 1; r <= len && static_cast<size_t>(r) <= sequence; ++r) protein.StrA1[r] = lines.text()[r - 1];
  skip_lines(lines, kMtxSkippedLines);
  read_rows<kMtxRows>(path, lines, len, protein, protein.Score1, ctx);
  // The scores are hundredths: divided in single precision before squashing.
  for (int r = 1; r <= len; ++r)
    for (int k = 0; k < 20; ++k) protein.Score1[r][k] = protein.Score1[r][k] / 100.0f;
  squash_rows(protein.Score1, len, 20);
  return 0;
}

}  // namespace quorin
