#pragma once
// Checks that every data row of a file a network reads must pass, beyond
// holding enough numbers: each number wholly a number and finite, no zero
// byte, as many fields as the other rows of the file, residue numbers that
// count up by one, and no data row past the count. The readers test rows
// cheaply while scanning them; only a row that fails is looked at again,
// here, to say what is wrong with it.
#include "input/line_reader.hpp"
#include "input/read_context.hpp"
#include "input/text_scan.hpp"

namespace quorin {

// A number must end where its field ends.
inline bool ends_field(char c) { return is_blank(c) || c == '\0'; }

// Counts the words from p to the end of the text (a zero byte) and leaves p there.
inline int count_words(const char*& p) {
  int words = 0;
  while (scan_word(p)) ++words;
  p = skip_blanks(p);
  return words;
}

// How a row is laid out: fields 1 to last_number must be numbers, except
// word_field (0 for none), which is the residue word.
struct RowLayout {
  int last_number;
  int word_field;
};

// What the rows before this one showed; a negative field count or a NaN
// residue number means there is nothing to compare with.
struct RowExpectation {
  int fields;
  float residue_number;
};

// Records in ctx the first thing wrong with a row that failed the quick
// checks (text of size bytes, terminated by a zero byte at size).
void report_row(const char* path, long line_number, const char* text, std::size_t size, RowLayout layout,
                RowExpectation expected, ReadContext& ctx);

// Records in ctx a zero byte in the row and returns true, or returns false
// when there is none. A zero byte cuts a row short: it is named rather than
// the fields it hid.
bool report_zero_byte(const char* path, long line_number, const char* text, std::size_t size, ReadContext& ctx);

// Reads the lines after the last row: any that holds more than blanks is a
// data row the count does not cover.
void check_no_more_rows(const char* path, LineReader& lines, int count, ReadContext& ctx);

}  // namespace quorin
