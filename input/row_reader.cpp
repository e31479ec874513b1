#include "input/row_reader.hpp"

#include <cmath>
#include <utility>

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

// The fields before the first whose number a table keeps: the residue
// number, the residue word and the like.
constexpr int leading_fields(const RowLayout& layout) {
  int f = 1;
  while (f < layout.fields && layout.column[static_cast<std::size_t>(f)] < 0) ++f;
  return f - 1;
}

// Whether the fields after the leading ones fill columns 0, 1, 2, ... in
// order: then a value's column is its place, and the loop needs no lookup.
constexpr bool columns_in_order(const RowLayout& layout) {
  const int lead = leading_fields(layout);
  for (int f = lead + 1; f <= layout.fields; ++f)
    if (layout.column[static_cast<std::size_t>(f)] != f - lead - 1) return false;
  return true;
}

// Scans the layout's fields of a row into the letter and the row's columns,
// stopping at the first field that does not match. kShortcut: with
// scan_float_fast alone, which takes only finite decimals that end their
// field and may stop where scan_float would go on; what it stored up to there
// is what scan_float stores as well. Else with scan_float, checking each
// number: wholly a number, decimal and finite. The leading fields are steps
// made for their field when compiling, and the loop over the values asks
// nothing but where each goes: it costs what a loop written for one file would.
template <const RowLayout& layout, bool kShortcut>
class RowScanner {
 public:
  RowScanner(const char* line, char& letter, float* row) : p_(line), letter_(letter), row_(row) {}

  RowScan scan() {
    if (leading(std::make_integer_sequence<int, kLead>{})) values();
    s_.end = p_;
    return s_;
  }

 private:
  static constexpr int kLead = leading_fields(layout);
  static_assert(layout.word_field <= kLead, "the residue word stands before the values");

  bool number(float& value) {
    constexpr auto scan = kShortcut ? scan_float_fast : scan_float;
    const char* const start = p_;
    if (!scan(p_, value)) return false;
    if constexpr (!kShortcut) {
      s_.sound &= ends_field(*p_);
      s_.sound &= !is_hexadecimal(start);
      s_.sound &= static_cast<bool>(std::isfinite(value));
    }
    return true;
  }

  template <int... f>
  bool leading(std::integer_sequence<int, f...>) {
    return (field<f + 1>() && ...);  // field 1 first, up to the first that does not match
  }

  template <int f>
  bool field() {
    if constexpr (f == layout.word_field) {
      p_ = skip_blanks(p_);
      if (*p_ == '\0') return false;
      letter_ = *p_;
      s_.sound &= is_letter(*p_);
      scan_word(p_);
    } else {
      float value;
      if (!number(value)) return false;
      if constexpr (f == 1) s_.number = value;
    }
    s_.fields = f;
    return true;
  }

  void values() {
    for (int f = kLead + 1; f <= layout.fields; ++f) {
      if constexpr (columns_in_order(layout)) {
        if (!number(row_[f - kLead - 1])) return;
      } else {
        float value;
        if (!number(value)) return;
        const int column = layout.column[static_cast<std::size_t>(f)];
        if (column >= 0) row_[column] = value;
      }
      s_.fields = f;
    }
  }

  const char* p_;
  char& letter_;
  float* row_;
  RowScan s_;
};

template <const RowLayout& layout, bool kShortcut>
RowScan scan_row(const char* line, char& letter, float* row) {
  return RowScanner<layout, kShortcut>(line, letter, row).scan();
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

template <const RowLayout& layout>
void read_rows(const char* path, LineReader& lines, int len, Protein& protein, FeatureTable& table,
               ReadContext& ctx) {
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
    RowScan s = scan_row<layout, true>(lines.text(), protein.StrA1[r], table[r]);
    if (s.fields < layout.fields) s = scan_row<layout, false>(lines.text(), protein.StrA1[r], table[r]);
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

template void read_rows<kMtxRows>(const char*, LineReader&, int, Protein&, FeatureTable&, ReadContext&);
template void read_rows<kProfileRows>(const char*, LineReader&, int, Protein&, FeatureTable&, ReadContext&);
template void read_rows<kProfileRowsG>(const char*, LineReader&, int, Protein&, FeatureTable&, ReadContext&);

}  // namespace quorin
