// Readers of the two position-specific score matrices: "pssm.txt" (fixed
// character positions) and "mtx" (blank-separated, NCBIstdaa field order).
#include <cmath>

#include "input/number_scan.hpp"
#include "input/reader_steps.hpp"
#include "input/readers.hpp"
#include "input/row_checks.hpp"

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

// What scanning a row found: how many numbers it read, whether each ended
// where its field ends and was finite, and where the scan stopped.
struct MtxRow {
  int fields = 0;
  bool whole = true;
  bool finite = true;
  const char* end = nullptr;
};

// Scans up to kMtxFields numbers of a row into their columns, stopping at the
// first field that is no number. With scan_float_fast it may stop where
// scan_float would go on.
// kShortcut: scan with scan_float_fast alone, else with scan_float.
template <bool kShortcut>
MtxRow scan_mtx_row(const char* line, float* row) {
  // The shortcut only takes finite numbers that end their field.
  constexpr auto scan = kShortcut ? scan_float_fast : scan_float;
  MtxRow s;
  const char* p = line;
  float value;
  int fields = 0;
  bool whole = true, finite = true;
  while (fields < kMtxFields && scan(p, value)) {
    ++fields;
    if constexpr (!kShortcut) {
      whole &= ends_field(*p);
      finite &= static_cast<bool>(std::isfinite(value));
    }
    if (kMtxColumn[fields] >= 0) row[kMtxColumn[fields]] = value;
  }
  s.fields = fields;
  s.whole = whole;
  s.finite = finite;
  s.end = p;
  return s;
}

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
  const int fd = open_input(path, ctx);
  if (fd < 0) return -1;
  LineReader lines(fd, ctx.buffer);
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
  close_input(fd);
  squash_rows(protein.Score, protein.Len, 20);
  ctx.count = protein.Len;
  return 0;
}

int Read_mtx(const char* path, Protein& protein, ReadContext& ctx) {
  const int fd = open_input(path, ctx);
  if (fd < 0) return -1;
  LineReader lines(fd, ctx.buffer);
  if (read_count_line(path, lines, ctx, protein.Len) == CountLine::refused) {
    close_input(fd);
    return 0;
  }
  const int len = protein.Len;
  const bool have_sequence = lines.next();
  const size_t sequence = have_sequence ? lines.size() : 0;
  if (len > 0 && sequence < static_cast<size_t>(len))
    ctx.damage(path, 2, "expected a sequence of %d letters, found %zu", len, sequence);
  for (int r = 1; r <= len && static_cast<size_t>(r) <= sequence; ++r) protein.StrA1[r] = lines.text()[r - 1];
  skip_lines(lines, kMtxSkippedLines);

  long line_number = lines.line_number();
  int expected_fields = -1;
  for (int r = 1; r <= len; ++r) {
    // Past the end of the file the last line read is scanned again.
    if (lines.next()) {
      line_number = lines.line_number();
    } else {
      ctx.damage(path, kMtxHeadLines + r, "expected %d score rows, the file ends after %d", len, r - 1);
    }
    float* row = protein.Score1[r];
    MtxRow s = scan_mtx_row<true>(lines.text(), row);
    if (s.fields < kMtxFields) s = scan_mtx_row<false>(lines.text(), row);
    // The scores are hundredths: divided in single precision before squashing.
    for (int k = 0; k < 20; ++k) row[k] = row[k] / 100.0f;
    if (s.fields < kMtxFields) {
      if (!ctx.damaged) report_zero_byte(path, line_number, lines.text(), lines.size(), ctx);
      ctx.damage(path, line_number, "expected at least %d numbers, found %d", kMtxFields, s.fields);
      continue;
    }
    if (ctx.damaged) continue;  // the first problem is the one told
    // Numbers past the ones read are counted, not read: the row has no residue number.
    bool zero_byte;
    const int fields = kMtxFields + count_words(s.end, lines.text() + lines.size(), zero_byte);
    if (!s.whole || !s.finite || zero_byte ||
        (expected_fields >= 0 && fields != expected_fields))
      report_row(path, line_number, lines.text(), lines.size(), {kMtxFields, 0}, {expected_fields, NAN}, ctx);
    expected_fields = fields;
  }
  if (!ctx.damaged) check_no_more_rows(path, lines, len, ctx);
  close_input(fd);
  squash_rows(protein.Score1, len, 20);
  return 0;
}

}  // namespace quorin
