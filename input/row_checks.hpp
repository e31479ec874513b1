#pragma once
// Checks that every data row of a file a network reads must pass, beyond
// holding enough numbers: each number wholly a decimal number and finite, a
// residue word that begins with a letter, no zero byte, as many fields as the
// other rows of the file, residue numbers that count up by one, and no data
// row past the count. The readers test rows cheaply while scanning them; only
// a row that fails is looked at again, here, to say what is wrong with it.
#include <cstddef>

#include "input/line_reader.hpp"
#include "input/read_context.hpp"
#include "input/row_layout.hpp"
#include "input/text_scan.hpp"
#include "simd/words.hpp"  // count_words

namespace quorin {

// A number must end where its field ends: at a blank or at the end of the
// text. Without branches: every row asks this of every number.
inline bool ends_field(char c) {
  constexpr unsigned long long kEnds = 1ULL | (0x1FULL << '\t') | (1ULL << ' ');  // '\0', '\t'..'\r', ' '
  const unsigned u = static_cast<unsigned char>(c);
  return (u < 64) & static_cast<bool>((kEnds >> (u & 63)) & 1);
}

// What the rows before this one showed; a negative field count or a NaN
// residue number means there is nothing to compare with.
struct RowExpectation {
  int fields;
  float residue_number;
};

// Records in ctx the first thing wrong with a row that failed the quick
// checks (text of size bytes, terminated by a zero byte at size).
void report_row(const char* path, long line_number, const char* text, std::size_t size, const RowLayout& layout,
                RowExpectation expected, ReadContext& ctx);

// Records in ctx a zero byte in the row and returns true, or returns false
// when there is none. A zero byte cuts a row short: it is named rather than
// the fields it hid.
bool report_zero_byte(const char* path, long line_number, const char* text, std::size_t size, ReadContext& ctx);

// Records in ctx that a row ended before the fields its layout begins with:
// found fields matched.
void report_short_row(const char* path, long line_number, const RowLayout& layout, int found, ReadContext& ctx);

// Records in ctx a row whose field count differs from the other rows': the
// row before it ("before"), or for row 1 the two rows after it ("after").
void report_field_count(const char* path, long line_number, int fields, int others, const char* others_are,
                        ReadContext& ctx);

// Reads the lines after the last row: any that holds more than blanks is a
// data row the count does not cover.
void check_no_more_rows(const char* path, LineReader& lines, int count, ReadContext& ctx);

}  // namespace quorin
