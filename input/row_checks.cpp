#include "input/row_checks.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "input/number_scan.hpp"

namespace quorin {
namespace {

constexpr int kShown = 40;  // characters of a field quoted in a message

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

void report_row(const char* path, long line_number, const char* text, std::size_t size, RowLayout layout,
                RowExpectation expected, ReadContext& ctx) {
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
    if (fields > layout.last_number || fields == layout.word_field) continue;
    float value = 0.0f;
    if (!wholly_a_number(token, p, value)) {
      ctx.damage(path, line_number, "field %d \"%.*s\" is not a number", fields, std::min(length, kShown), token);
      return;
    }
    if (!std::isfinite(value)) {
      ctx.damage(path, line_number, "field %d \"%.*s\" is not a finite single-precision number", fields,
                 std::min(length, kShown), token);
      return;
    }
    if (fields == 1) {
      residue_number = value;
      number_text = token;
      number_length = std::min(length, kShown);
    }
  }
  if (layout.word_field > 0 && !std::isnan(expected.residue_number) && residue_number != expected.residue_number) {
    ctx.damage(path, line_number, "residue number %.*s where the row before leads to %g (a row out of place)",
               number_length, number_text, static_cast<double>(expected.residue_number));
    return;
  }
  if (expected.fields >= 0 && fields != expected.fields) {
    ctx.damage(path, line_number, "%d fields where the rows before have %d (a field lost or split)", fields,
               expected.fields);
    return;
  }
  ctx.damage(path, line_number, "malformed row");
}

void check_no_more_rows(const char* path, LineReader& lines, int count, ReadContext& ctx) {
  while (lines.next()) {
    if (skip_blanks(lines.text()) == lines.text() + lines.size()) continue;
    ctx.damage(path, lines.line_number(), "more rows than the count %d", count);
    return;
  }
}

}  // namespace quorin
