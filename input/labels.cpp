// Reader of "sec.dat": one record (number, residue word, one-character code)
// per residue, read as a stream of blank-separated fields.
#include <climits>

#include "input/number_scan.hpp"
#include "input/reader_steps.hpp"
#include "input/readers.hpp"
#include "input/row_checks.hpp"

namespace quorin {
namespace {

// Structure code of the file -> class code of the record; '\0' for "no class".
char class_of(char code) {
  switch (code) {
    case '2': return '0';  // helix
    case '4': return '1';  // strand
    case '1': return '2';  // coil
    default: return '\0';
  }
}

// Line number of the character at in text.
long line_of(const char* text, const char* at) {
  long line_number = 1;
  for (const char* c = text; c < at; ++c) line_number += (*c == '\n');
  return line_number;
}

// Records whose code is none of the three: they stay unlabelled, and one
// notice per file names the first of them.
class UnknownCodes {
 public:
  void add(int residue, const char* code) {
    if (count_++ == 0) {
      residue_ = residue;
      code_ = code;
    }
  }
  void tell(const char* path, const char* text, const ReadContext& ctx) const {
    if (count_ > 0) ctx.tell_unknown_codes(path, line_of(text, code_), *code_, residue_, count_);
  }

 private:
  int count_ = 0;
  int residue_ = 0;
  const char* code_ = nullptr;
};

}  // namespace

int Read_sec(const char* path, Protein& protein, ReadContext& ctx) {
  InputFile file;
  if (!open_input(path, file, ctx)) return -1;
  size_t size = 0;
  read_whole_file(file, path, ctx, size);
  const char* const text = ctx.buffer.data();

  // A residue whose code maps to no class stays unlabelled instead of keeping
  // the label an earlier protein left in its row.
  for (int r = 1; r <= protein.Len; ++r) protein.StrA2[r] = '\0';

  const char* p = text;
  bool have_code = false;  // no code is in force before the first record
  char code = '\0';
  int records = 0;
  long expected_number = 0;
  bool next_exists = true;
  UnknownCodes unknown;
  for (int r = 1; r <= protein.Len; ++r) {
    long number;
    const char* q = p;
    const bool have_number = scan_int(q, number);
    const char* const after_number = q;
    const char* const word = skip_blanks(q);
    bool whole = have_number && scan_word(q) && *(q = skip_blanks(q)) != '\0';
    if (whole) {
      if (ctx.label_letters != nullptr) ctx.label_letters[r] = *word;
      // Records must count up by one: a doubled or lost record shifts every
      // later label onto another residue.
      if (!ctx.damaged && !ends_field(*after_number))
        ctx.damage(path, line_of(text, skip_blanks(p)), "record %d: the residue number is not an integer", r);
      else if (!ctx.damaged && records > 0 && (!next_exists || number != expected_number))
        ctx.damage(path, line_of(text, skip_blanks(p)),
                   "record %d: residue number %ld where the record before leads to %ld (a record out of place)", r,
                   number, expected_number);
      // The largest number (where an overlong one saturates) has no successor.
      next_exists = number != LONG_MAX;
      expected_number = next_exists ? number + 1 : number;
      if (class_of(*q) == '\0') unknown.add(r, q);
      code = *q++;
      have_code = true;
      ++records;
    } else if (ctx.damaged == false) {
      const char* at = skip_blanks(p);
      if (*at == '\0')
        ctx.damage(path, line_of(text, at), "expected %d records, the file ends after %d", protein.Len, records);
      else
        ctx.damage(path, line_of(text, at), "record %d: expected a residue number, a residue and a code", r);
    }
    p = q;
    // A record that cannot be read repeats the code read last.
    if (have_code && class_of(code) != '\0') protein.StrA2[r] = class_of(code);
  }
  const char* const rest = skip_blanks(p);
  if (!ctx.damaged && rest != text + size) {
    if (*rest == '\0')
      ctx.damage(path, line_of(text, rest), "a zero byte after the last record");
    else
      ctx.damage(path, line_of(text, rest), "more records than the residue count %d", protein.Len);
  }
  if (!ctx.damaged) unknown.tell(path, text, ctx);
  ctx.count = records;
  return 0;
}

}  // namespace quorin
