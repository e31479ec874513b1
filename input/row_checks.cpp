/*
 * Words the messages for rows that failed the quick checks of read_rows. report_row walks the row
 * again word by word and stops at the first problem: a zero byte, then a bad field from left to
 * right, then a residue number out of sequence, then a differing field count. read_rows calls the
 * smaller reporters directly when it already knows the problem, and check_no_more_rows after the
 * last row.
 */
#include "input/row_checks.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "input/number_scan.hpp"

namespace quorin {
namespace {

constexpr int kShown = 40;  // characters of a field quoted in a message

// scan_float stops where the number does: "12abc" scans as 12 and leaves p at the a, short of end,
// so the field is refused.
bool wholly_a_number(const char* token, const char* end, float& value) {
  const char* p = token;
  return scan_float(p, value) && p == end;
}

}  // namespace

bool report_zero_byte(const char* path, long line_number, const char* text, std::size_t size, ReadContext& ctx) {
  const void* zero = std::memchr(text, '\0', size);
  if (zero == nullptr) return false;
  ctx.damage(path, line_number, "a zero byte at character %ld",
             static_cast<long>(static_cast<const char*>(zero) - text) + 1);
  return true;
}

void report_short_row(const char* path, long line_number, const RowLayout& layout, int found, ReadContext& ctx) {
  // For profile_rows(20) fields is 23, so the message speaks of 20 values. found fields matched,
  // so found + 1 is the one that stopped the scan.
  if (layout.word_field > 0)
    ctx.damage(path, line_number,
               "expected %d fields (number, residue, number, %d values), field %d is missing or not a number",
               layout.fields, layout.fields - 3, found + 1);
  else
    ctx.damage(path, line_number, "expected at least %d numbers, found %d", layout.fields, found);
}

void report_field_count(const char* path, long line_number, int fields, int others, const char* others_are,
                        ReadContext& ctx) {
  ctx.damage(path, line_number, "%d fields where the rows %s have %d (a field lost or split)", fields, others_are,
             others);
}

void report_row(const char* path, long line_number, const char* text, std::size_t size, const RowLayout& layout,
                RowExpectation expected, ReadContext& ctx) {
  // Comes first because the loop below ends at a zero byte and would count too few fields.
  if (report_zero_byte(path, line_number, text, size, ctx)) return;
  int fields = 0;
  float residue_number = NAN;
  const char* number_text = "";
  int number_length = 0;
  for (const char* p = skip_blanks(text); *p != '\0'; p = skip_blanks(p)) {
    const char* token = p;
    scan_word(p);
    ++fields;
    const int length = static_cast<int>(p - token);
    const int shown = std::min(length, kShown);
    // Words past the layout are not judged; they only add to the count compared below.
    if (fields > layout.fields) continue;
    if (fields == layout.word_field) {
      if (!is_letter(*token)) {
        ctx.damage(path, line_number, "field %d \"%.*s\" is not a residue: expected a word that begins with a letter",
                   fields, shown, token);
        return;
      }
      continue;
    }
    float value = 0.0f;
    const char* problem = nullptr;
    if (!wholly_a_number(token, p, value))
      problem = "is not a number";
    else if (is_hexadecimal(token))
      problem = "is not a decimal number";
    else if (!std::isfinite(value))
      problem = "is not a finite single-precision number";
    if (problem != nullptr) {
      ctx.damage(path, line_number, "field %d \"%.*s\" %s", fields, shown, token, problem);
      return;
    }
    if (fields == 1) {
      residue_number = value;
      number_text = token;
      number_length = shown;
    }
  }
  // read_rows passes NaN for row 1 and for layouts without a residue word, which skips this test.
  // After residue 41 a row must carry 42.
  if (layout.word_field > 0 && !std::isnan(expected.residue_number) && residue_number != expected.residue_number) {
    ctx.damage(path, line_number, "residue number %.*s where the row before leads to %g (a row out of place)",
               number_length, number_text, static_cast<double>(expected.residue_number));
    return;
  }
  if (expected.fields >= 0 && fields != expected.fields) {
    report_field_count(path, line_number, fields, expected.fields, "before", ctx);
    return;
  }
  ctx.damage(path, line_number, "malformed row");
}

void check_no_more_rows(const char* path, LineReader& lines, int count, ReadContext& ctx) {
  while (lines.next()) {
    // skip_blanks also halts at a zero byte, so a line holding one falls short of its end and
    // counts as a row.
    if (skip_blanks(lines.text()) == lines.text() + lines.size()) continue;
    ctx.damage(path, lines.line_number(), "more rows than the count %d", count);
    return;
  }
}

}  // namespace quorin
