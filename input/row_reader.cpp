#include "input/row_reader.hpp"

#include <cmath>

#include "input/number_scan.hpp"
#include "input/row_checks.hpp"

namespace quorin {
namespace {

// What scanning a row found: how many of the layout's fields matched, the
// residue number, whether every field passed the quick checks, and where the
// scan stopped.
struct RowScan {
  int fields = 0;
  float number = 0.0f;
  bool sound = true;
  const char* end = nullptr;
};

// Scans the layout's fields of a row into the letter and the row's columns,
// stopping at the first field that does not match. kShortcut: with
// scan_float_fast alone, which takes only finite decimals that end their
// field and may stop where scan_float would go on; what it stored up to there
// is what scan_float stores as well. Else with scan_float, checking each
// number: wholly a number, decimal and finite.
template <bool kShortcut>
RowScan scan_row(const char* line, const RowLayout& layout, char& letter, float* row) {
  constexpr auto scan = kShortcut ? scan_float_fast : scan_float;
  RowScan s;
  const char* p = line;
  bool sound = true;
  for (int f = 1; f <= layout.fields; ++f) {
    if (f == layout.word_field) {
      p = skip_blanks(p);
      if (*p == '\0') break;
      letter = *p;
      sound &= is_letter(*p);
      scan_word(p);
    } else {
      const char* const start = p;
      float value;
      if (!scan(p, value)) break;
      if constexpr (!kShortcut) {
        sound &= ends_field(*p);
        sound &= !is_hexadecimal(start);
        sound &= static_cast<bool>(std::isfinite(value));
      }
      if (f == 1) s.number = value;
      const int column = layout.column[static_cast<std::size_t>(f)];
      if (column >= 0) row[column] = value;
    }
    s.fields = f;
  }
  s.sound = sound;
  s.end = p;
  return s;
}

// The rows' field counts: every row is compared with the one before, except
// that a difference between rows 1 and 2 is told only once row 3 shows which
// of the two differs from the rest.
class FieldCounts {
 public:
  // Whether row r, at line_number with the given field count, agrees with the
  // rows before; when row 2 does not, the verdict waits for row 3.
  bool agree(int r, long line_number, int fields) {
    if (r == 1) first_ = {fields, line_number};
    if (r == 2 && fields != first_.fields) {
      second_ = {fields, line_number};
      waiting_ = true;
      return true;
    }
    return r == 1 || fields == before_;
  }
  void remember(int fields) { before_ = fields; }
  int before() const { return before_; }
  bool waiting() const { return waiting_; }
  // Row 3 has arrived (with its field count) or will not (nullptr): records
  // the difference that waits, naming row 1 when rows 2 and 3 agree.
  void settle(const char* path, const int* third_fields, ReadContext& ctx) {
    if (!waiting_) return;
    waiting_ = false;
    if (third_fields != nullptr && *third_fields == second_.fields)
      report_field_count(path, first_.line, first_.fields, second_.fields, "after", ctx);
    else
      report_field_count(path, second_.line, second_.fields, first_.fields, "before", ctx);
  }

 private:
  struct Row {
    int fields = -1;
    long line = 0;
  };
  Row first_, second_;
  int before_ = -1;
  bool waiting_ = false;
};

int words_of(const LineReader& lines) {
  bool zero_byte;
  return count_words(lines.text(), lines.text() + lines.size(), zero_byte);
}

}  // namespace

void read_rows(const char* path, LineReader& lines, const RowLayout& layout, int len, Protein& protein,
               FeatureTable& table, ReadContext& ctx) {
  long line_number = lines.line_number();
  FieldCounts counts;
  float next_number = NAN;  // the residue number row r must carry
  for (int r = 1; r <= len; ++r) {
    // Past the end of the file the last line read is scanned again.
    const bool fresh = lines.next();
    if (r == 3 && counts.waiting()) {
      const int third = fresh ? words_of(lines) : 0;
      counts.settle(path, fresh ? &third : nullptr, ctx);
    }
    if (fresh)
      line_number = lines.line_number();
    else
      ctx.damage(path, layout.first_line + r - 1, "expected %d %s, the file ends after %d", len, layout.rows_name,
                 r - 1);
    // The shortcut alone reads a row without calls out of this loop; a row it
    // cannot finish is read again in full.
    RowScan s = scan_row<true>(lines.text(), layout, protein.StrA1[r], table[r]);
    if (s.fields < layout.fields) s = scan_row<false>(lines.text(), layout, protein.StrA1[r], table[r]);
    if (s.fields < layout.fields) {
      if (!ctx.damaged) report_zero_byte(path, line_number, lines.text(), lines.size(), ctx);
      report_short_row(path, line_number, layout, s.fields, ctx);
      continue;
    }
    if (ctx.damaged) continue;  // the first problem is the one told
    // Fields past the layout's are counted, not read.
    bool zero_byte;
    const int fields = layout.fields + count_words(s.end, lines.text() + lines.size(), zero_byte);
    const bool in_place = layout.word_field == 0 || r == 1 || s.number == next_number;
    if (!s.sound || zero_byte || !in_place)
      report_row(path, line_number, lines.text(), lines.size(), layout,
                 {counts.before(), layout.word_field > 0 && r > 1 ? next_number : NAN}, ctx);
    else if (!counts.agree(r, line_number, fields))
      report_field_count(path, line_number, fields, counts.before(), "before", ctx);
    counts.remember(fields);
    next_number = s.number + 1.0f;
  }
  if (len < 3) counts.settle(path, nullptr, ctx);
  if (!ctx.damaged) check_no_more_rows(path, lines, len, ctx);
}

}  // namespace quorin
