// Reader of "sec.dat": one record (number, residue word, one-character code)
// per residue, read as a stream of blank-separated fields.
#include <string>

#include "input/number_scan.hpp"
#include "input/reader_steps.hpp"
#include "input/readers.hpp"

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

}  // namespace

int Read_sec(const char* path, Protein& protein, ReadContext& ctx) {
  const int fd = open_input(path, ctx);
  if (fd < 0) return -1;
  size_t size = 0;
  bool read_ok = read_whole_file(fd, ctx.buffer, size);
  close_input(fd);
  if (!read_ok) ctx.damage(path, 0, "read error");
  const char* const text = ctx.buffer.data();

  // A residue whose code maps to no class stays unlabelled instead of keeping
  // the label an earlier protein left in its row.
  for (int r = 1; r <= protein.Len; ++r) protein.StrA2[r] = '\0';

  const char* p = text;
  bool have_code = false;  // no code is in force before the first record
  char code = '\0';
  int records = 0;
  for (int r = 1; r <= protein.Len; ++r) {
    long number;
    const char* q = p;
    bool whole = scan_int(q, number) && scan_word(q) && *(q = skip_blanks(q)) != '\0';
    if (whole) {
      code = *q++;
      have_code = true;
      ++records;
    } else if (ctx.damaged == false) {
      const char* at = skip_blanks(p);
      long line_number = 1;
      for (const char* c = text; c < at; ++c) line_number += (*c == '\n');
      ctx.damage(path, line_number,
                 *at == '\0' ? "expected " + std::to_string(protein.Len) +
                                   " records, the file ends after " + std::to_string(records)
                             : "record " + std::to_string(r) +
                                   ": expected a residue number, a residue and a code");
    }
    p = q;
    // A record that cannot be read repeats the code read last.
    if (have_code && class_of(code) != '\0') protein.StrA2[r] = class_of(code);
  }
  ctx.count = records;
  return 0;
}

}  // namespace quorin
